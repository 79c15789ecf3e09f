// Thin helpers over POSIX file descriptors: an owning descriptor, reads that
// take only regular files, whole writes, and the wording of a failed system call.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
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
  // a hidden name made from the start of destination's name and ending in
  // suffix; fails (not reported) when it cannot be created, with a text that
  // names destination: the hidden name means nothing to the user.
  Result<void> Create(const std::string& destination, mode_t mode,
                      std::string_view suffix = ".part");
  // The open file, for writing.
  int fd() const { return fd_.get(); }
  // The file's own path while it exists.
  const std::string& path() const { return path_; }
  // Closes the file and renames it onto destination, replacing what is there;
  // on failure (not reported) the file is removed with the object.
  Result<void> Commit(const std::string& destination, Sync sync = Sync::No);
  // Closes the file (once) and puts it under destination only when nothing
  // has that name yet: true when placed, false when the name was taken (the
  // file stays, for another name or for removal with the object). On a file
  // system without hard links a check before a rename stands in.
  Result<bool> CommitNew(const std::string& destination);

 private:
  UniqueFd fd_;
  std::string path_;
};

// Opens path for reading and keeps it only when it is a regular file (links
// followed). The open does not wait, so a named pipe without a writer, a
// device or a socket is refused at once instead of blocking or never ending.
// Failures are not reported: the text names the path and the reason.
Result<UniqueFd> OpenRegularForReading(const std::string& path);

// As OpenRegularForReading, but nothing at path (the open met no file, or a
// link to none) gives no descriptor rather than a failure.
Result<std::optional<UniqueFd>> OpenRegularIfPresent(const std::string& path);

// The rest of fd up to its end; fails when that holds more than maxBytes
// (path only names the file in the failure).
Result<std::string> ReadToEnd(int fd, const std::string& path, size_t maxBytes);

// The whole regular file at path, of at most maxBytes (OpenRegularForReading,
// then ReadToEnd); a file that grows past the cap while it is read fails too.
Result<std::string> ReadSmallFile(const std::string& path, size_t maxBytes);

// The path that the links at the end of path lead to, each relative target
// taken against its link's folder; path itself when it is no link. The last
// target need not exist (a new file is written there). Not reported.
Result<std::string> ResolveLinks(const std::string& path);

// Writes all of data to fd, going on after short writes and interruptions:
// 0, or the errno of the write that failed.
int WriteAll(int fd, std::string_view data);

// The system's text for the error number err; safe on any thread.
std::string ErrnoText(int err);

// "<operation> <path>: <reason>", the text of a system call that failed with err.
std::string SystemFailure(std::string_view operation, std::string_view path, int err);

}  // namespace korvel::fileio
