// A TCP proxy on 127.0.0.1 that stands in for a distant server: every chunk
// is forwarded half a round trip after it arrived, in each direction, and a
// new connection's first bytes wait one more round trip (the TCP handshake a
// real network would cost). It counts the bytes it forwards from the server
// to the client, so a bench can tell how much a server sent.
//
//   korvel_bench_delayproxy LISTEN_PORT TARGET_PORT RTT_MS [COUNT_FILE]
//
// LISTEN_PORT 0 takes a free port. The port is printed on the first line of
// standard output. COUNT_FILE, when given, holds the bytes sent towards the
// clients so far, rewritten whenever a connection ends and every 4 MiB.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::microseconds halfTrip{0};
std::chrono::microseconds trip{0};
std::atomic<int64_t> towardsClients{0};
std::mutex countMutex;
const char* countFile = nullptr;

void WriteCount() {
  if (countFile == nullptr) return;
  // Written beside and renamed onto the file, so a reader never sees it half written.
  std::lock_guard<std::mutex> lock(countMutex);
  const std::string fresh = std::string(countFile) + ".new";
  std::ofstream(fresh, std::ios::trunc) << towardsClients.load() << "\n";
  std::rename(fresh.c_str(), countFile);
}

// Chunks read from one socket, each due at a time, written to the other.
class Pipe {
 public:
  Pipe(int from, int to, Clock::time_point opened, bool countsBytes)
      : from_(from), to_(to), opened_(opened), counts_(countsBytes) {}

  void Run() {
    std::thread writer([this] { Write(); });
    std::vector<char> buffer(size_t{256} * 1024);
    for (;;) {
      ssize_t n = ::read(from_, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      if (n <= 0) {
        ended_ = true;
        ready_.notify_one();
        break;
      }
      Clock::time_point due = std::max(Clock::now(), opened_ + trip) + halfTrip;
      chunks_.emplace_back(due, std::string(buffer.data(), static_cast<size_t>(n)));
      ready_.notify_one();
    }
    writer.join();
  }

 private:
  void Write() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      ready_.wait(lock, [this] { return ended_ || !chunks_.empty(); });
      if (chunks_.empty()) break;
      auto [due, data] = std::move(chunks_.front());
      chunks_.pop_front();
      lock.unlock();
      std::this_thread::sleep_until(due);
      for (size_t at = 0; at < data.size();) {
        ssize_t n = ::send(to_, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ::shutdown(from_, SHUT_RDWR);
          return;
        }
        at += static_cast<size_t>(n);
        if (!counts_) continue;
        const int64_t before = towardsClients.fetch_add(n);
        if (before >> 22 != (before + n) >> 22) WriteCount();
      }
    }
    ::shutdown(to_, SHUT_WR);
  }

  int from_, to_;
  Clock::time_point opened_;
  bool counts_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::pair<Clock::time_point, std::string>> chunks_;
  bool ended_ = false;
};

int ConnectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void Serve(int client, int targetPort) {
  const Clock::time_point opened = Clock::now();
  int server = ConnectTo(targetPort);
  if (server < 0) {
    ::close(client);
    return;
  }
  Pipe up(client, server, opened, false);
  Pipe down(server, client, opened, true);
  std::thread upThread([&up] { up.Run(); });
  down.Run();
  upThread.join();
  ::close(server);
  ::close(client);
  WriteCount();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s LISTEN_PORT TARGET_PORT RTT_MS [COUNT_FILE]\n", argv[0]);
    return 2;
  }
  const int targetPort = std::atoi(argv[2]);
  trip = std::chrono::microseconds(std::atol(argv[3]) * 1000);
  halfTrip = trip / 2;
  if (argc > 4) countFile = argv[4];
  WriteCount();

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 512) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("%d\n", ntohs(addr.sin_port));
  std::fflush(stdout);
  for (;;) {
    int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) {
      if (errno == EINTR) continue;
      std::perror("accept");
      return 1;
    }
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(Serve, client, targetPort).detach();
  }
}
