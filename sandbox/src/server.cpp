#include "server.hpp"

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>

#include "httpx.hpp"
#include "util.hpp"

namespace sandbox {

namespace {

enum class Service { Stavora, OventoApi, OventoDownload, OventoSigned, Wardline, None };

Service ServiceOf(const std::string& target) {
  if (StartsWith(target, kStavoraPrefix) || target == "/stavora") return Service::Stavora;
  if (StartsWith(target, kOventoApiPrefix)) return Service::OventoApi;
  if (StartsWith(target, kOventoDownloadPrefix)) return Service::OventoDownload;
  if (StartsWith(target, kOventoSignedPrefix)) return Service::OventoSigned;
  if (StartsWith(target, kWardlinePrefix)) return Service::Wardline;
  return Service::None;
}

// Each service answers failures in its own shape.
void WriteError(Service svc, httplib::Response& res, int status, const std::string& message) {
  // A failed answer replaces anything a handler had begun.
  res.headers.erase("Content-Range");
  res.headers.erase("Accept-Ranges");
  res.content_provider_ = nullptr;
  res.content_length_ = 0;
  res.status = status;
  Json body;
  switch (svc) {
    case Service::OventoApi:
    case Service::OventoDownload:
    case Service::OventoSigned:
      body = {{"message", message}};
      break;
    case Service::Wardline: {
      std::string type = status == 401   ? "UNAUTHORIZED"
                         : status == 404 ? "NOT_FOUND"
                         : status == 409 ? "CONFLICT"
                         : status >= 500 ? "INTERNAL"
                                         : "BAD_REQUEST";
      body = {{"errors", Json::array({Json{
                             {"message", message}, {"type", type}, {"details", Json::array()}}})}};
      break;
    }
    default:
      body = {{"errors", Json::array({Json{{"status", status}, {"message", message}}})}};
  }
  res.set_content(DumpJson(body), "application/json");
}

// Gives access to the listening socket, whose backlog the library leaves at 5.
template <class Base>
class Listener : public Base {
 public:
  using Base::Base;
  int Socket() const { return static_cast<int>(this->svr_sock_); }
};

// Runs each connection on a worker thread of its own. Workers are started
// while connections wait for one, up to a ceiling, and end after a while
// without work: a client that opens connections and sends nothing holds a
// worker each until its read times out, and must not hold up everyone else.
class ConnectionPool : public httplib::TaskQueue {
 public:
  explicit ConnectionPool(size_t ceiling) : ceiling_(ceiling) {}

  void enqueue(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(fn));
    if (jobs_.size() <= idle_) {
      ready_.notify_one();
    } else if (live_ < ceiling_) {
      try {
        std::thread([this] { Work(); }).detach();
        ++live_;
      } catch (const std::system_error&) {
        // No thread to be had now: the connection waits for a running worker.
      }
    }
  }

  // Finishes the connections already taken and waits for every worker to end.
  void shutdown() override {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    ready_.notify_all();
    ended_.wait(lock, [this] { return live_ == 0; });
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      ++idle_;
      bool woken = ready_.wait_for(lock, std::chrono::seconds(10),
                                   [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) {
        if (stopping_ || !woken) break;
        continue;
      }
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
    --live_;
    // Notifies only once this thread is past its last use of the pool.
    std::notify_all_at_thread_exit(ended_, std::move(lock));
  }

  const size_t ceiling_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> jobs_;
  size_t live_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace

HttpFront::HttpFront(Context& ctx) : ctx_(ctx) {
  if (!ctx.opts.tlsCert.empty() || !ctx.opts.tlsKey.empty()) {
    if (ctx.opts.tlsCert.empty() || ctx.opts.tlsKey.empty()) {
      throw std::runtime_error("--tls-cert and --tls-key go together");
    }
    auto tls = std::make_unique<Listener<httplib::SSLServer>>(ctx.opts.tlsCert.c_str(),
                                                              ctx.opts.tlsKey.c_str());
    if (!tls->is_valid()) throw std::runtime_error("cannot load the TLS certificate or key");
    auto* raw = tls.get();
    socket_ = [raw] { return raw->Socket(); };
    server_ = std::move(tls);
  } else {
    auto plain = std::make_unique<Listener<httplib::Server>>();
    auto* raw = plain.get();
    socket_ = [raw] { return raw->Socket(); };
    server_ = std::move(plain);
  }
  auto threads = static_cast<size_t>(ctx.opts.threads);
  server_->new_task_queue = [threads] { return new ConnectionPool(threads); };
  server_->set_keep_alive_max_count(1);
  server_->set_read_timeout(30);
  server_->set_write_timeout(30);

  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // The HTTP library would cut every answer to a requested byte range on its
    // own; ranges are applied by the file answers alone (see ServeFile).
    const_cast<httplib::Request&>(req).ranges.clear();
    Service svc = ServiceOf(req.target);
    if (svc == Service::None) {
      WriteError(svc, res, 404, "No service at " + req.path);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.target.size() > 4096) {
      WriteError(svc, res, 414, "Request target too long");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Signed download addresses carry their own authorisation; the download
    // server also takes access keys, which it checks against the file's entitlements.
    if (svc != Service::OventoSigned && svc != Service::OventoDownload && !ctx_.auth.Check(req)) {
      WriteError(svc, res, 401, "Valid credentials are required");
      res.set_header("WWW-Authenticate", "Basic realm=\"korvel-sandbox\"");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // A client that asks before sending a large body learns at once that its credentials fail.
  server_->set_expect_100_continue_handler([this](const httplib::Request& req,
                                                  httplib::Response& res) {
    Service svc = ServiceOf(req.target);
    if (svc != Service::OventoSigned && svc != Service::OventoDownload && !ctx_.auth.Check(req)) {
      WriteError(svc, res, 401, "Valid credentials are required");
      return 401;
    }
    return 100;
  });
  // Answers that the HTTP library makes on its own (a malformed Range, a bad
  // request line) get a message in the service's shape too.
  server_->set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        std::string message = res.status == 416   ? "Malformed or unsatisfiable Range header"
                              : res.status == 414 ? "Request target too long"
                              : res.status == 413 ? "Request body too large"
                                                  : "Malformed request";
        WriteError(ServiceOf(req.target), res, res.status, message);
        return httplib::Server::HandlerResponse::Handled;
      }));
  server_->set_exception_handler(
      [](const httplib::Request& req, httplib::Response& res, const std::exception_ptr&) {
        WriteError(ServiceOf(req.target), res, 500, "Internal error");
      });
  if (ctx.opts.verbose) {
    server_->set_logger([](const httplib::Request& req, const httplib::Response& res) {
      // Paths come from outside: control characters are shown escaped, so a line stays one line.
      std::string path;
      for (unsigned char c : req.path) {
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          path += buf;
        } else {
          path.push_back(static_cast<char>(c));
        }
      }
      std::cerr << req.method + " " + path + " " + std::to_string(res.status) + "\n" << std::flush;
    });
  }
  const std::string any = "/.*";
  server_->Get(any, [this](const httplib::Request& req, httplib::Response& res) {
    Route(req, res, nullptr);
  });
  auto withBody = [this](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
    Route(req, res, HasBody(req) ? &reader : nullptr);
  };
  server_->Post(any, withBody);
  server_->Put(any, withBody);
  server_->Patch(any, withBody);
  server_->Delete(any, withBody);
}

HttpFront::~HttpFront() = default;

void HttpFront::Route(const httplib::Request& req, httplib::Response& res, const Reader* reader) {
  Service svc = ServiceOf(req.target);
  try {
    switch (svc) {
      case Service::Stavora:
        return HandleStavora(ctx_, req, res, reader);
      case Service::OventoApi:
        return HandleOventoApi(ctx_, req, res, reader);
      case Service::OventoDownload:
        return HandleOventoDownload(ctx_, req, res);
      case Service::OventoSigned:
        return HandleOventoSigned(ctx_, req, res);
      case Service::Wardline:
        return HandleWardline(ctx_, req, res, reader);
      case Service::None:
        break;
    }
    throw HttpError(404, "No service here");
  } catch (const HttpError& e) {
    WriteError(svc, res, e.status, e.what());
  } catch (const std::exception& e) {
    // The reason can name files of the data folder: it goes to the log, not to the client.
    std::cerr << "korvel-sandbox: " + req.method + " request failed: " + e.what() + "\n"
              << std::flush;
    WriteError(svc, res, 500, "Internal error");
  }
}

int HttpFront::Bind() {
  int port = ctx_.opts.port;
  if (port == 0) {
    port = server_->bind_to_any_port(ctx_.opts.host);
    if (port < 0) throw std::runtime_error("cannot listen on " + ctx_.opts.host);
  } else if (!server_->bind_to_port(ctx_.opts.host, port)) {
    throw std::runtime_error("cannot listen on " + ctx_.opts.host + ":" + std::to_string(port));
  }
  // Many clients connecting at once must not overflow the queue of pending connections.
  ::listen(socket_(), 1024);
  std::string scheme = ctx_.opts.tlsCert.empty() ? "http" : "https";
  std::string host =
      ctx_.opts.host.find(':') != std::string::npos ? "[" + ctx_.opts.host + "]" : ctx_.opts.host;
  ctx_.origin = scheme + "://" + host + ":" + std::to_string(port);
  return port;
}

void HttpFront::Serve() {
  server_->listen_after_bind();
  served_ = true;
}

void HttpFront::Stop() {
  // The library's stop() acts only on a listener that already runs; a stop
  // that comes right after start-up is repeated until Serve() has returned.
  while (!served_) {
    server_->stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::pair<std::string, std::string>> HttpFront::BaseUrls() const {
  return {{"stavora", ctx_.origin + kStavoraPrefix},
          {"ovento-api", ctx_.origin + kOventoApiPrefix},
          {"ovento-download", ctx_.origin + kOventoDownloadPrefix},
          {"wardline", ctx_.origin + kWardlinePrefix}};
}

}  // namespace sandbox
