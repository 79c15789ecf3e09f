// Thin helpers over POSIX file descriptors: an owning descriptor, whole
// writes, and the wording of a failed system call.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace korvel::fileio {

// Owns a file descriptor and closes it when it goes out of scope.
class UniqueFd {
 public:
  // Takes fd over; -1 holds none.
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { Close(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  // Takes other's descriptor over, closing the one held before.
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  // The descriptor, or -1.
  int get() const { return fd_; }
  // Closes the descriptor now (nothing when there is none): 0, or the errno
  // of a failed close, which matters for files just written.
  int Close();

 private:
  int fd_;
};

// Writes all of data to fd, going on after short writes and interruptions:
// 0, or the errno of the write that failed.
int WriteAll(int fd, std::string_view data);

// "<operation> <path>: <reason>", the text of a system call that failed with err.
std::string SystemFailure(std::string_view operation, std::string_view path, int err);

}  // namespace korvel::fileio
