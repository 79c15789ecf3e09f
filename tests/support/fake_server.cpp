/*
 * Provides two HTTP servers on the loopback address for tests. FakeServer builds on httplib: it
 * records every request it handles, picks a handler by method and path, and sends the reply as
 * scripted, including delays and bodies cut short. RawServer reads only the head of a request and
 * then gives the socket to the test's handler, which may write anything or nothing. Both work on
 * threads of their own, so a mutex guards the recorded requests, and a stop flag ends their
 * waiting loops when the destructor runs.
 */
#include "fake_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvel::testsupport {

namespace {

// The sizes are compared first, so strncasecmp reads no further than either view, neither of which
// has to end in a null.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The target before "?", with ";" parameters cut from every segment.
std::string RoutePath(std::string_view target) {
  // Without a "?" find gives npos and the whole target is kept. "/a;v=1/b;c?x=1" becomes "/a/b": a
  // slash ends the parameters before it is copied itself.
  std::string_view path = target.substr(0, target.find('?'));
  std::string out;
  bool inParams = false;
  for (char c : path) {
    if (c == '/') inParams = false;
    if (c == ';') inParams = true;
    if (!inParams) out.push_back(c);
  }
  return out;
}

// Parses "bytes=a-b" (b may be absent); false for anything else.
bool ParseSingleRange(const std::string& header, size_t size, size_t& first, size_t& last) {
  // A comma means several ranges, which are not supported. A dash in first place, as in
  // "bytes=-5", asks for the last bytes and is turned down below.
  if (header.rfind("bytes=", 0) != 0 || header.find(',') != std::string::npos) return false;
  std::string spec = header.substr(6);
  size_t dash = spec.find('-');
  if (dash == std::string::npos || dash == 0) return false;
  try {
    first = std::stoull(spec.substr(0, dash));
    last = dash + 1 < spec.size() ? std::stoull(spec.substr(dash + 1)) : size - 1;
  } catch (const std::exception&) {
    return false;
  }
  // An end past the content is pulled back: with size 10, "5-99" gives 5 to 9. With size 0 the
  // subtraction wraps round, but first < size is then false and the range is refused.
  if (last >= size) last = size - 1;
  return first <= last && first < size;
}

struct Certificate {
  std::string dir;
  TlsIdentity identity;
};

// The certificate is made on the first call and shared by all later ones; the static
// initialisation runs once even when several threads ask. If it throws, the next call tries again.
const Certificate& TestCertificate() {
  static const Certificate cert = [] {
    std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    std::string pattern = base + "/korvel-fake-tls.XXXXXX";
    // mkdtemp writes the chosen letters over the X's, so from here on pattern is the real folder
    // name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    Certificate c{pattern, {pattern + "/cert.pem", pattern + "/key.pem"}};
    std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        c.identity.keyPath + "' -out '" + c.identity.certPath + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
    // atexit takes a plain function, so the lambda cannot capture the path and needs a static. It
    // is built before the handler is registered and is therefore destroyed only after the handler
    // has run.
    static std::string removeAtExit = c.dir;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removeAtExit, ignored);
    });
    return c;
  }();
  return cert;
}

}  // namespace

// Returns the first header of that name. A missing header and an empty one both give ""; HasHeader
// tells them apart.
std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (SameName(key, name)) return value;
  return "";
}

bool RecordedRequest::HasHeader(std::string_view name) const { return HeaderCount(name) > 0; }

size_t RecordedRequest::HeaderCount(std::string_view name) const {
  size_t count = 0;
  for (const auto& header : headers) count += SameName(header.first, name) ? 1 : 0;
  return count;
}

Reply Reply::Text(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

Reply Reply::Redirect(int status, std::string location) {
  Reply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

Reply Reply::Ranged(const std::string& content, const RecordedRequest& request) {
  Reply reply;
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  size_t first = 0, last = 0;
  // For ten bytes of content, "bytes=2-4" sends three bytes with "bytes 2-4/10". A range that
  // cannot be parsed or met gets the whole content with 200, not an error.
  if (request.HasHeader("Range") &&
      ParseSingleRange(request.Header("Range"), content.size(), first, last)) {
    reply.status = 206;
    reply.body = content.substr(first, last - first + 1);
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                    std::to_string(last) + "/" +
                                                    std::to_string(content.size()));
  } else {
    reply.status = 200;
    reply.body = content;
  }
  return reply;
}

struct FakeServer::Impl {
  std::unique_ptr<httplib::Server> server;
};

FakeServer::FakeServer(Tls tls)
    : FakeServer(tls == Tls::On ? &TestCertificate().identity : nullptr, 0) {}

FakeServer::FakeServer(const TlsIdentity& identity, int port) : FakeServer(&identity, port) {}

FakeServer::FakeServer(const TlsIdentity* identity, int port)
    : impl_(std::make_unique<Impl>()), tls_(identity != nullptr) {
  if (tls_) {
    impl_->server =
        std::make_unique<httplib::SSLServer>(identity->certPath.c_str(), identity->keyPath.c_str());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *impl_->server;
  if (!server.is_valid()) throw std::runtime_error("fake server: invalid setup");

  // Runs on the library's threads, possibly several at once, so shared state is touched only under
  // the mutex.
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest recorded;
    recorded.method = req.method;
    recorded.target = req.target;
    recorded.path = RoutePath(req.target);
    for (const auto& [name, value] : req.headers) {
      // The library adds these for its own bookkeeping; the client sent none of them.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT")
        continue;
      recorded.headers.emplace_back(name, value);
    }
    recorded.body = req.body;
    recorded.remotePort = req.remote_port;
    {
      // The lock ends with this block because Dispatch takes the same mutex, which cannot be
      // locked twice by one thread. Recording comes before the answer, so a test that has its
      // answer also finds the request.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(recorded);
    }
    Reply reply = Dispatch(recorded);
    // Answer exactly as scripted: the library would otherwise slice bodies for Range requests.
    const_cast<httplib::Request&>(req).ranges.clear();
    // The delay is slept in steps of 20 ms, so the destructor does not have to wait for all of it.
    for (auto until = std::chrono::steady_clock::now() + reply.delay;
         !stopping_ && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));

    res.status = reply.status;
    std::string contentType = "text/plain";
    std::optional<std::string> contentLength;
    // Type and length are held back because the library sets them along with the body, and adding
    // them here too would send them twice.
    for (const auto& [name, value] : reply.headers) {
      if (SameName(name, "Content-Type")) {
        contentType = value;
      } else if (SameName(name, "Content-Length")) {
        contentLength = value;
      } else {
        res.headers.emplace(name, value);
      }
    }
    if (req.method == "HEAD") {
      // The library would add "Accept-Ranges: bytes" to every HEAD answer;
      // serving it as a GET without a body keeps the answer as scripted.
      const_cast<httplib::Request&>(req).method = "GET";
      res.set_header("Content-Type", contentType);
      res.set_header("Content-Length", contentLength.value_or(std::to_string(reply.body.size())));
    } else if (reply.truncateAt) {
      // The provider is called after this handler has returned, when reply is gone, so the body is
      // kept alive by a shared pointer.
      auto body = std::make_shared<std::string>(std::move(reply.body));
      // With a body of 10 bytes and truncateAt 4, the head announces 10, four bytes are sent, and
      // the connection ends. A cut beyond the body is limited to its size.
      size_t cut = std::min(*reply.truncateAt, body->size());
      auto stall = reply.stallBeforeClose;
      res.set_content_provider(
          body->size(), contentType,
          [this, body, cut, stall](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset < cut) sink.write(body->data() + offset, cut - offset);
            // Stall in small steps so that stopping the server ends it.
            auto until = std::chrono::steady_clock::now() + stall;
            while (!stopping_ && std::chrono::steady_clock::now() < until)
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return false;  // ends the connection short of the announced length
          });
    } else if (contentLength && reply.body.empty()) {
      // A HEAD-style answer announcing a length without a body.
      res.set_header("Content-Type", contentType);
      res.set_header("Content-Length", *contentLength);
    } else {
      res.set_content(reply.body, contentType);
    }
  };
  // The pattern lets every path through, as the choice of route is made in Dispatch. There is no
  // HEAD line because the library sends HEAD requests to the Get handlers.
  const char* any = R"(.*)";
  server.Get(any, handle);
  server.Post(any, handle);
  server.Put(any, handle);
  server.Patch(any, handle);
  server.Delete(any, handle);
  server.Options(any, handle);

  // Binding is done before the thread starts, so the port is known, and Url usable, as soon as the
  // constructor returns.
  port_ = port == 0 ? server.bind_to_any_port("127.0.0.1")
                    : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  thread_ = std::thread([&server] { server.listen_after_bind(); });
  // stop() only works once the accept loop runs; wait for it (bounded).
  for (int i = 0; i < 500 && !server.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

FakeServer::~FakeServer() {
  // The flag must be set before the server is stopped: a handler in a delay or stall would
  // otherwise hold up the join for its full time.
  stopping_ = true;
  impl_->server->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeServer::Url(std::string_view target) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         std::string(target);
}

void FakeServer::On(std::string method, std::string path, Reply reply) {
  On(std::move(method), std::move(path), [reply](const RecordedRequest&) { return reply; });
}

// A second call for the same method and path swaps the handler in place, so there is one route for
// each pair and a test can change an answer midway.
void FakeServer::On(std::string method, std::string path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Route& route : routes_) {
    if (route.method == method && route.path == path) {
      route.handler = std::move(handler);
      return;
    }
  }
  routes_.push_back({std::move(method), std::move(path), std::move(handler)});
}

void FakeServer::Fallback(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  fallback_ = std::move(handler);
}

Reply FakeServer::Dispatch(const RecordedRequest& request) {
  // The handler is copied under the lock and called after it is released, so it may itself call On
  // or Requests, and a slow one does not block other requests.
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // HEAD falls back to the GET route, as a file server's would.
    for (const char* method : {request.method.c_str(), request.method == "HEAD" ? "GET" : ""}) {
      for (const Route& route : routes_) {
        if ((route.method == method || route.method == "*") && route.path == request.path) {
          handler = route.handler;
          break;
        }
      }
      if (handler) break;
    }
    if (!handler) handler = fallback_;
  }
  if (!handler) return Reply::Text(404, "not found");
  return handler(request);
}

// Returns a copy, since the server may add to the list while the caller reads it.
std::vector<RecordedRequest> FakeServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t FakeServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

void FakeServer::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

const std::string& FakeServer::CertificatePath() { return TestCertificate().identity.certPath; }

std::string FakeServer::CertificatePem() {
  std::ifstream in(CertificatePath());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- RawServer ----

namespace {

// Port 0 lets the kernel choose a free port, which getsockname then reads back. The socket already
// listens on return, so clients can connect before accept is called.
int ListenOnLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("bind 127.0.0.1 failed");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

RawServer::RawServer(RawHandler handler) : handler_(std::move(handler)) {
  // The socket must exist before the thread starts, as AcceptLoop uses it at once.
  listenFd_ = ListenOnLoopback(port_);
  thread_ = std::thread([this] { AcceptLoop(); });
}

RawServer::~RawServer() {
  // The accepting thread is joined first, so connections_ can no longer grow while it is walked.
  // The listening socket is closed last, when no thread polls it.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  for (std::thread& t : connections_)
    if (t.joinable()) t.join();
  ::close(listenFd_);
}

std::string RawServer::Url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::vector<RecordedRequest> RawServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool RawServer::WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test process. send may take only part of the data, so the loop goes on with the rest.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void RawServer::AcceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The wait is limited to 50 ms so that the stop flag is seen soon.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, fd] { Serve(fd); });
  }
}

void RawServer::Serve(int fd) {
  // Read the head (bounded in size and time).
  std::string head;
  char buffer[4096];
  // With nothing arriving, 200 rounds of 50 ms end the wait after about 10 seconds. The handler is
  // called even when the head is incomplete.
  for (int rounds = 0; rounds < 200 && head.find("\r\n\r\n") == std::string::npos &&
                       head.size() < 65536 && !stopping_;
       ++rounds) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  RecordedRequest request;
  // If the blank line never came, find gives npos and whatever arrived is parsed. Bytes after the
  // head are not put into the record, so body stays empty.
  std::istringstream lines(head.substr(0, head.find("\r\n\r\n")));
  std::string line;
  if (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream first(line);
    std::string version;
    first >> request.method >> request.target >> version;
    request.path = RoutePath(request.target);
  }
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Spaces before the value are skipped, so "A:  b" gives "b", and a header with nothing after
    // the colon gives "".
    size_t start = line.find_first_not_of(' ', colon + 1);
    request.headers.emplace_back(line.substr(0, colon),
                                 start == std::string::npos ? "" : line.substr(start));
  }
  {
    // The request is recorded before the handler runs, so it is already listed when the client
    // notices the answer or the close.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  handler_(fd, request);
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// Takes a port the kernel has just given out and closes it again, so that a connection to it is
// refused as long as no other process takes the port.
std::string RefusedUrl(std::string_view target) {
  int port = 0;
  int fd = ListenOnLoopback(port);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(port) + std::string(target);
}

}  // namespace korvel::testsupport
