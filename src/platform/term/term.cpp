/*
 * Reads a password with echo off and tells a terminal's width. ReadPassword registers the original
 * settings for a signal before it changes them and withdraws them only after its own restore, an
 * order that leaves no gap in between.
 */
#include "platform/term/term.hpp"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fileio/fileio.hpp"
#include "platform/signals/signals.hpp"

namespace korvel::term {

namespace {

Error Failure(int err) {
  return Error("Couldn't read the password from the terminal: " + fileio::ErrnoText(err));
}

}  // namespace

bool IsTerminal(int fd) { return ::isatty(fd) == 1; }

int Columns(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

Result<std::string> ReadPassword(int fd) {
  struct termios settings {};
  if (::tcgetattr(fd, &settings) != 0) return Failure(errno);

  signals::RestoreTerminalOnSignal(fd, settings);

  struct termios quiet = settings;
  // No echo of the characters nor of the closing newline; line editing stays.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  // Line mode is forced on, so the erase key works even if the terminal was in raw mode.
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
      // End of input closes the line too: with nothing typed, the result is an empty password, not
      // an error.
      if (n == 0 || c == '\n') break;
      line.push_back(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (result) result = std::move(line);
    ::tcsetattr(fd, TCSANOW, &settings);
  }
  signals::ForgetTerminal();
  return result;
}

}  // namespace korvel::term
