#include "support/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace korvel::testsupport {

namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> PointersOf(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads what the terminal has within a short wait; false once the child's side closed.
bool ReadSome(int master, std::string& transcript, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  pollfd fd{master, POLLIN, 0};
  int ready = ::poll(
      &fd, 1, static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), 50))));
  if (ready <= 0) return true;
  char buffer[4096];
  ssize_t n = ::read(master, buffer, sizeof buffer);
  if (n > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != '\r') transcript.push_back(buffer[i]);
    }
    return true;
  }
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

// Whether the terminal still echoes what is typed.
bool Echoes(int master) {
  termios settings{};
  return ::tcgetattr(master, &settings) != 0 || (settings.c_lflag & ECHO) != 0;
}

}  // namespace

TerminalResult RunOnTerminal(const KorvelHome& home, const std::vector<std::string>& args,
                             ProcessOptions options, const std::vector<Exchange>& dialogue) {
  std::vector<std::string> argvText{KorvelBinary().string()};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<std::string> envText = BuildEnvironment(home.Home(), home.Tmp(), options);
  std::vector<char*> argv = PointersOf(argvText);
  std::vector<char*> envp = PointersOf(envText);
  std::string cwd = home.Home().string();

  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  if (pid == 0) {
    if (::chdir(cwd.c_str()) == 0) ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }

  TerminalResult result;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
  bool open = true;
  size_t searchFrom = 0;
  size_t step = 0;
  while (open && Clock::now() < deadline) {
    open = ReadSome(master, result.transcript, deadline);
    if (step == dialogue.size()) continue;
    size_t at = result.transcript.find(dialogue[step].prompt, searchFrom);
    if (at == std::string::npos) continue;
    if (dialogue[step].secret && Echoes(master)) continue;
    searchFrom = at + dialogue[step].prompt.size();
    std::string line = dialogue[step].answer + "\n";
    if (::write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
    ++step;
  }
  int waitStatus = 0;
  if (open) ::kill(pid, SIGKILL);
  ::waitpid(pid, &waitStatus, 0);
  ::close(master);
  result.completed = !open && step == dialogue.size();
  if (WIFEXITED(waitStatus)) result.status = WEXITSTATUS(waitStatus);
  return result;
}

}  // namespace korvel::testsupport
