// Runs the built korvel-sandbox for a round-trip test: a fresh data folder,
// generated credentials, its start-up lines read back within a time limit,
// SIGTERM when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/tempdir.hpp"

namespace korvel::testsupport {

class Sandbox {
 public:
  // Starts the sandbox with extra arguments; Ok() tells whether it came up.
  explicit Sandbox(std::vector<std::string> extraArgs = {}, std::string lastLine = "wardline") {
#ifdef KORVEL_SANDBOX_BINARY
    std::mt19937_64 random(std::random_device{}());
    password = "pw-" + std::to_string(random());
    std::vector<std::string> args = {
        KORVEL_SANDBOX_BINARY, "--data", data_.path().string(), "--port", "0", "--user", user,
        "--password",          password};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, STDERR_FILENO);
      ::close(out[0]);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
    // Bounded in time: the start-up lines come at once or not at all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string buffer;
    while (lines_.count(lastLine) == 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      size_t nl;
      while ((nl = buffer.find('\n')) != std::string::npos) {
        std::istringstream line(buffer.substr(0, nl));
        buffer.erase(0, nl + 1);
        std::string key, value;
        line >> key >> value;
        lines_[key] = value;
      }
    }
#else
    (void)extraArgs;
    (void)lastLine;
#endif
  }
  ~Sandbox() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        ::usleep(50 * 1000);
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (fd_ >= 0) ::close(fd_);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  bool Ok() const { return lines_.count("stavora") == 1; }
  // A start-up line's value: "stavora" gives the Stavora base address, "ssh" the SSH port.
  std::string Line(const std::string& key) const {
    auto it = lines_.find(key);
    return it == lines_.end() ? "" : it->second;
  }
  const std::filesystem::path& Data() const { return data_.path(); }

  std::string user = "tester";
  std::string password;

 private:
  TempDir data_{"korvel-sandbox-"};
  pid_t pid_ = -1;
  int fd_ = -1;
  std::map<std::string, std::string> lines_;
};

}  // namespace korvel::testsupport
