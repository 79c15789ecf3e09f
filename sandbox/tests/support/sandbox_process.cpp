/*
 * Runs the sandbox binary and one-off programs as child processes for the tests, with small
 * helpers for temporary folders, sockets and random content. SandboxProcess forks the binary with
 * its standard output on a pipe, reads the start-up lines into lines_ and takes port_ from the
 * stavora address. Url and Prefix then answer from lines_ and Client connects to port_, without
 * asking the process again. pid_ tells whether there is a child to end: Stop and Kill reap it and
 * set pid_ to -1, so a later call or the destructor finds nothing left to do.
 */
#include "sandbox_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace sandboxtest {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "korvel-sandbox-test-XXXXXX").string();
  // mkdtemp writes the final name over the X's in tmpl itself, so path_ can only be taken
  // afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code reports a failed removal there instead of throwing out of a
  // destructor.
  fs::remove_all(path_, ec);
}

std::string RandomBytes(size_t n, unsigned seed) {
  // The seed alone fixes the sequence, so the same n and seed give the same bytes in each run.
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

std::string RawExchange(int port, const std::string& bytes, bool endWrite,
                        std::chrono::milliseconds wait) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  std::string answer;
  (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Closes only the sending direction; the answer can still be received below.
  if (endWrite) shutdown(fd, SHUT_WR);
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 50 ms so that the deadline is checked again even when the server stays
    // silent.
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

static std::string RandomText(unsigned seed) {
  // random_device makes the text differ between runs, so tests can't rely on a fixed password or
  // key.
  std::mt19937 gen(seed ^ static_cast<unsigned>(std::random_device{}()));
  std::string s;
  for (int i = 0; i < 24; ++i) s.push_back("abcdefghijklmnopqrstuvwxyz0123456789"[gen() % 36]);
  return s;
}

CommandResult RunCommand(const std::vector<std::string>& args) {
  CommandResult result;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    // The pipe ends are close-on-exec, but the copy dup2 makes on descriptor 1 is not, so the
    // program keeps just that one.
    dup2(out[1], 1);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails. _exit leaves the child without running the exit handlers or
    // flushing the buffers copied from the test process.
    _exit(127);
  }
  // The parent must drop its own write end, or read would never see the end of the output.
  close(out[1]);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    result.out.append(chunk, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  // After the output ends or the 30 seconds pass, the program gets 100 waits of 50 ms, about 5
  // seconds, to exit before SIGKILL.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return result;
}

SandboxProcess::SandboxProcess(const fs::path& dataDir, std::vector<std::string> extraArgs) {
  password = RandomText(1);
  apiKey = RandomText(2);
  std::vector<std::string> args = {
      SANDBOX_BINARY, "--data",     dataDir.string(), "--port",    "0",   "--user",
      user,           "--password", password,         "--api-key", apiKey};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  // Read the start-up lines: four, or five with the SSH service; bounded by 20 seconds.
  size_t want = 4;
  for (const auto& a : extraArgs) {
    if (a == "--ssh-port") want = 5;
  }
  std::string buf;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (lines_.size() < want && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char chunk[512];
    ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    buf.append(chunk, static_cast<size_t>(n));
    size_t nl;
    // A read may end in the middle of a line or hold several; the unfinished rest stays in buf for
    // the next read.
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      auto sp = line.find(' ');
      if (sp != std::string::npos) lines_[line.substr(0, sp)] = line.substr(sp + 1);
    }
  }
  close(out[0]);
  if (lines_.size() < want) {
    ADD_FAILURE() << "korvel-sandbox did not print its start-up lines";
    Stop();
    return;
  }
  std::string url = lines_["stavora"];
  // The last colon stands before the port, and stoi stops at the first non-digit: "8080/stavora/"
  // gives 8080.
  auto colon = url.rfind(':');
  port_ = std::stoi(url.substr(colon + 1));
}

SandboxProcess::~SandboxProcess() { Stop(); }

int SandboxProcess::Stop() {
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  // Allows 200 waits of 50 ms, about 10 seconds, before SIGKILL; that path gives -1, while death
  // by SIGTERM itself gives 128 + 15 = 143.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

void SandboxProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string SandboxProcess::Url(const std::string& service) const {
  auto it = lines_.find(service);
  return it == lines_.end() ? std::string() : it->second;
}

std::string SandboxProcess::Prefix(const std::string& service) const {
  std::string url = Url(service);
  auto p = url.find('/', url.find("://") + 3);
  return p == std::string::npos ? "/" : url.substr(p);
}

std::unique_ptr<httplib::Client> SandboxProcess::Client(bool withCredentials) const {
  auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
  c->set_connection_timeout(10);
  c->set_read_timeout(30);
  // Paths are sent exactly as the tests write them (matrix parameters included).
  c->set_url_encode(false);
  if (withCredentials) c->set_basic_auth(user, password);
  return c;
}

}  // namespace sandboxtest
