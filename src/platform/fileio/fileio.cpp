#include "platform/fileio/fileio.hpp"

#include <fcntl.h>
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

Result<void> TempFile::Create(const std::string& destination, mode_t mode) {
  size_t slash = destination.rfind('/');
  std::string dir = slash == std::string::npos ? "" : destination.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
  name.resize(std::min(name.size(), kNameBytes));
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = dir + "." + name + "." + std::to_string(::getpid()) + "." +
                       std::to_string(counter++) + "." + std::to_string(random() % 1000000) +
                       ".part";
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
    if (err != EEXIST) return Error(SystemFailure("open", path, err));
  }
  return Error("open " + destination + ": cannot find a free temporary name");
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
