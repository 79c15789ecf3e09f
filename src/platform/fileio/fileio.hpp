// Thin helpers over POSIX file descriptors: an owning descriptor, whole
// writes, and the wording of a failed system call.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/result.hpp"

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

// A new file beside a destination, moved onto it by Commit once complete and
// removed if the object goes away before that, or if a signal ends the run
// (signals::HandleEndingSignals), so the destination is either left as it was
// or replaced whole.
class TempFile {
 public:
  // Whether Commit forces the data to the disk before the rename.
  enum class Sync { No, Yes };

  TempFile() = default;
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates the file, with mode less the umask, in destination's folder under
  // a hidden name made from the start of destination's name; fails (not
  // reported) when it cannot be created.
  Result<void> Create(const std::string& destination, mode_t mode);
  // The open file, for writing.
  int fd() const { return fd_.get(); }
  // The file's own path while it exists.
  const std::string& path() const { return path_; }
  // Closes the file and renames it onto destination, replacing what is there;
  // on failure (not reported) the file is removed with the object.
  Result<void> Commit(const std::string& destination, Sync sync = Sync::No);

 private:
  UniqueFd fd_;
  std::string path_;
};

// Writes all of data to fd, going on after short writes and interruptions:
// 0, or the errno of the write that failed.
int WriteAll(int fd, std::string_view data);

// "<operation> <path>: <reason>", the text of a system call that failed with err.
std::string SystemFailure(std::string_view operation, std::string_view path, int err);

}  // namespace korvel::fileio
