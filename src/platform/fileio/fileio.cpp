#include "platform/fileio/fileio.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/signals/signals.hpp"

namespace korvel::fileio {

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0 ? 0 : errno;
}

namespace {

// Bytes of the destination's name that a temporary name keeps: enough to tell
// whose file it is, while the whole name plus the suffix could pass the
// system's limit of 255 bytes.
constexpr size_t kNameBytes = 64;

}  // namespace

TempFile::~TempFile() {
  fd_.Close();
  if (path_.empty()) return;
  ::unlink(path_.c_str());
  signals::ForgetRemovable(path_);
}

Result<void> TempFile::Create(const std::string& destination, mode_t mode,
                              std::string_view suffix) {
  size_t slash = destination.rfind('/');
  std::string dir = slash == std::string::npos ? "" : destination.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
  name.resize(std::min(name.size(), kNameBytes));
  static std::atomic<unsigned> counter{0};
  // Seeded once a thread: reading the system's entropy for each file costs
  // more than the rest of its name.
  thread_local std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = dir + "." + name + "." + std::to_string(::getpid()) + "." +
                       std::to_string(counter++) + "." + std::to_string(random() % 1000000) +
                       std::string(suffix);
    int fd = -1;
    int err = 0;
    // Registered the moment it exists, so that a signal removes it too.
    signals::CreateRemovable([&]() -> std::string {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      err = errno;
      return fd >= 0 ? path : std::string();
    });
    if (fd >= 0) {
      fd_ = UniqueFd(fd);
      path_ = path;
      return Ok();
    }
    // The hidden name means nothing to the user: the destination is what failed.
    if (err != EEXIST) return Error("cannot write " + destination + ": " + ErrnoText(err));
  }
  return Error("open " + destination + ": cannot find a free temporary name");
}

Result<bool> TempFile::CommitNew(const std::string& destination) {
  if (int err = fd_.Close()) return Error(SystemFailure("close", path_, err));
  bool placed = ::link(path_.c_str(), destination.c_str()) == 0;
  const int linkErr = errno;
  if (!placed && linkErr == EEXIST) return false;
  if (!placed && (linkErr == EPERM || linkErr == EOPNOTSUPP || linkErr == EXDEV)) {
    struct stat st {};
    if (::lstat(destination.c_str(), &st) == 0) return false;
    if (::rename(path_.c_str(), destination.c_str()) != 0) {
      return Error(SystemFailure("rename", destination, errno));
    }
    signals::ForgetRemovable(path_);
    path_.clear();
    return true;
  }
  if (!placed) return Error(SystemFailure("link", destination, linkErr));
  return true;  // the hidden name goes with the object
}

Result<void> TempFile::Commit(const std::string& destination, Sync sync) {
  if (sync == Sync::Yes && ::fsync(fd_.get()) != 0) {
    return Error(SystemFailure("write", path_, errno));
  }
  if (int err = fd_.Close()) return Error(SystemFailure("close", path_, err));
  if (::rename(path_.c_str(), destination.c_str()) != 0) {
    return Error(SystemFailure("rename", destination, errno));
  }
  signals::ForgetRemovable(path_);
  path_.clear();
  return Ok();
}

namespace {

// Why a file that is neither a folder nor a regular file is refused.
std::string NotRegularReason(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  return "not a regular file";
}

// Links followed before ResolveLinks gives up, as the system does.
constexpr int kMaxLinks = 40;

}  // namespace

Result<UniqueFd> OpenRegularForReading(const std::string& path) {
  Result<std::optional<UniqueFd>> file = OpenRegularIfPresent(path);
  if (!file) return file.error();
  if (!file->has_value()) return Error(SystemFailure("open", path, ENOENT));
  return std::move(**file);
}

Result<std::optional<UniqueFd>> OpenRegularIfPresent(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0 && errno == ENOENT) return std::optional<UniqueFd>();
  if (file.get() < 0) return Error(SystemFailure("open", path, errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return Error(SystemFailure("stat", path, errno));
  if (S_ISDIR(st.st_mode)) return Error(SystemFailure("read", path, EISDIR));
  if (!S_ISREG(st.st_mode)) return Error("open " + path + ": " + NotRegularReason(st.st_mode));
  // Reads of a regular file never wait; blocking mode again keeps the
  // descriptor ordinary for whoever reads it.
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags >= 0) ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
  return std::optional<UniqueFd>(std::move(file));
}

Result<std::string> ReadToEnd(int fd, const std::string& path, size_t maxBytes) {
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(SystemFailure("read", path, errno));
    }
    if (n == 0) return content;
    if (static_cast<size_t>(n) > maxBytes - content.size()) {
      return Error("read " + path + ": the file is too large; the limit is " +
                   std::to_string(maxBytes) + " bytes");
    }
    content.append(buffer, static_cast<size_t>(n));
  }
}

Result<std::string> ReadSmallFile(const std::string& path, size_t maxBytes) {
  KORVEL_TRY_ASSIGN(file, OpenRegularForReading(path));
  return ReadToEnd(file->get(), path, maxBytes);
}

Result<std::string> ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return Error(SystemFailure("readlink", current, errno));
    if (static_cast<size_t>(n) == target.size()) {
      return Error(SystemFailure("readlink", current, ENAMETOOLONG));
    }
    target.resize(static_cast<size_t>(n));
    size_t slash = current.rfind('/');
    if (!target.empty() && target.front() != '/' && slash != std::string::npos) {
      target = current.substr(0, slash + 1) + target;
    }
    current = std::move(target);
  }
  return Error(SystemFailure("readlink", path, ELOOP));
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

std::string ErrnoText(int err) {
  // strerror may share one buffer between threads; the GNU strerror_r gives
  // the text in buffer or in a constant string.
  char buffer[256];
  return ::strerror_r(err, buffer, sizeof buffer);
}

std::string SystemFailure(std::string_view operation, std::string_view path, int err) {
  std::string text(operation);
  text.append(" ").append(path).append(": ").append(ErrnoText(err));
  return text;
}

}  // namespace korvel::fileio
