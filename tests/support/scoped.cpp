#include "support/scoped.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace korvel::testsupport {

namespace fs = std::filesystem;

ScopedStdin::ScopedStdin(const std::string& text) : saved_(::dup(STDIN_FILENO)) {
  int fds[2];
  if (::pipe(fds) != 0) return;
  // A pipe holds 64 KiB, more than any test types.
  ssize_t written = ::write(fds[1], text.data(), text.size());
  (void)written;
  ::close(fds[1]);
  ::dup2(fds[0], STDIN_FILENO);
  ::close(fds[0]);
}

ScopedStdin::~ScopedStdin() {
  ::dup2(saved_, STDIN_FILENO);
  ::close(saved_);
}

ScopedTerminalStdin::ScopedTerminalStdin(const std::string& typed) : saved_(::dup(STDIN_FILENO)) {
  int slave = -1;
  if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
  // The terminal's input queue holds far more than any test types.
  ssize_t written = ::write(master_, typed.data(), typed.size());
  (void)written;
  ::dup2(slave, STDIN_FILENO);
  ::close(slave);
}

ScopedTerminalStdin::~ScopedTerminalStdin() {
  ::dup2(saved_, STDIN_FILENO);
  ::close(saved_);
  if (master_ >= 0) ::close(master_);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedCwd::ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }

ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

bool RunUnprivileged(const std::function<bool()>& check, unsigned id) {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, STDOUT_FILENO);
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0)) {
      ::_exit(3);
    }
    bool ok = false;
    try {
      ok = check();
    } catch (...) {
      ok = false;
    }
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void GiveToUnprivileged(const std::string& path) {
  if (::geteuid() != 0) return;
  ::chown(path.c_str(), kUnprivilegedId, kUnprivilegedId);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    ::lchown(it->path().c_str(), kUnprivilegedId, kUnprivilegedId);
  }
}

}  // namespace korvel::testsupport
