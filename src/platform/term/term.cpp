#include "platform/term/term.hpp"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

namespace korvel::term {

namespace {

// The settings to put back when a signal ends the program mid-read.
struct termios savedSettings;
volatile sig_atomic_t savedFd = -1;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Restores the terminal, then lets the signal take its default course.
extern "C" void RestoreAndReraise(int signal) {
  if (savedFd >= 0) ::tcsetattr(savedFd, TCSANOW, &savedSettings);
  std::signal(signal, SIG_DFL);
  ::raise(signal);
}

Error Failure(int err) {
  return Error(std::string("Couldn't read the password from the terminal: ") + std::strerror(err));
}

}  // namespace

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

Result<std::string> ReadPassword(int fd) {
  struct termios settings {};
  if (::tcgetattr(fd, &settings) != 0) return Failure(errno);

  savedSettings = settings;
  struct sigaction previous[std::size(kSignals)] = {};
  struct sigaction restore {};
  restore.sa_handler = RestoreAndReraise;
  sigemptyset(&restore.sa_mask);
  savedFd = fd;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &restore, &previous[i]);

  struct termios quiet = settings;
  // No echo of the characters nor of the closing newline; line editing stays.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  quiet.c_lflag |= ICANON;
  Result<std::string> result = std::string();
  if (::tcsetattr(fd, TCSANOW, &quiet) != 0) {
    result = Failure(errno);
  } else {
    std::string line;
    for (;;) {
      char c = 0;
      ssize_t n = ::read(fd, &c, 1);
      if (n < 0) {
        if (errno == EINTR) continue;
        result = Failure(errno);
        break;
      }
      if (n == 0 || c == '\n') break;
      line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (result) result = std::move(line);
    ::tcsetattr(fd, TCSANOW, &settings);
  }
  savedFd = -1;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
  return result;
}

}  // namespace korvel::term
