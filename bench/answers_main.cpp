// A server of oversized answers on 127.0.0.1, for bench/answers.sh: what a
// hostile or broken Ovento sends. It prints its port and serves, by the
// last segment of the request's path:
//   .../big      200, a JSON list of about BIG bytes (argument 1, default 1 GiB)
//   .../endless  200, a JSON list that goes on until the client leaves
//   .../message  500, a JSON object whose "message" is MESSAGE bytes (argument 2, 200 MiB)
//   .../drip     500, a body that goes on until the client leaves
// Every answer is written without a length and ends when the connection
// closes; each connection has a thread of its own. Stops on SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Writes all of data; false once the client has gone.
bool Send(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One block of list entries, about 1 MiB.
std::string Entries() {
  std::string block;
  for (int i = 0; block.size() < (size_t{1} << 20); ++i)
    block += R"({"name":"package-)" + std::to_string(i) + R"(","labels":["a","b"],"ok":true},)";
  return block;
}

// Sends a list of blocks until total bytes (0: without end) or the client leaves.
void List(int fd, uint64_t total) {
  const std::string block = Entries();
  if (!Send(fd, "[")) return;
  for (uint64_t sent = 0; total == 0 || sent + block.size() < total; sent += block.size())
    if (!Send(fd, block)) return;
  Send(fd, R"({"last":true}])");
}

void Serve(int fd, uint64_t big, uint64_t message) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
  const std::string line = head.substr(0, head.find("\r\n"));
  const std::string path = line.substr(0, line.rfind(' '));
  const std::string what = path.substr(path.rfind('/') + 1);
  const std::string ok =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
  const std::string failed =
      "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nConnection: "
      "close\r\n\r\n";
  if (what == "big" && Send(fd, ok)) {
    List(fd, big);
  } else if (what == "endless" && Send(fd, ok)) {
    List(fd, 0);
  } else if (what == "message" && Send(fd, failed) && Send(fd, R"({"message":")")) {
    const std::string block(size_t{1} << 20, 'm');
    for (uint64_t sent = 0; sent < message && Send(fd, block); sent += block.size()) {
    }
    Send(fd, "\"}");
  } else if (what == "drip" && Send(fd, failed)) {
    const std::string block(size_t{1} << 20, 'x');
    while (Send(fd, block)) {
    }
  } else {
    Send(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t big = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : uint64_t{1} << 30;
  const uint64_t message = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : uint64_t{200} << 20;
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("%d\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd >= 0) std::thread(Serve, fd, big, message).detach();
  }
}
