#include "platform/fileio/fileio.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvel::fileio {

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0 ? 0 : errno;
}

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress: give up rather than spin
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

std::string SystemFailure(std::string_view operation, std::string_view path, int err) {
  std::string text(operation);
  text.append(" ").append(path).append(": ").append(std::strerror(err));
  return text;
}

}  // namespace korvel::fileio
