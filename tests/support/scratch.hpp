// Small fixtures for tests that touch the file system and the environment:
// a scratch folder removed at the end, an environment variable set for one
// scope, and running a check as an unprivileged user in a child process.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace korvel::testing {

// A fresh folder under /tmp, removed with its content when the scope ends.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string Path(const std::string& relative) const;
  // Writes a file (creating its folders) and gives its full path.
  std::string Write(const std::string& relative, const std::string& content) const;
  // Creates a folder with its parents and gives its full path.
  std::string Mkdir(const std::string& relative) const;

 private:
  std::string path_;
};

// Sets (or with nullopt unsets) an environment variable; restores the old
// value when the scope ends.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The uid and gid that RunUnprivileged switches to.
inline constexpr unsigned kUnprivilegedId = 65534;

// Runs check in a forked child that has dropped root privileges (when the
// tests run as root) so that file permissions apply. Gives check's result;
// false when the child could not run it. The child's stdout is discarded.
// id picks another uid and gid (for example one the user database lacks).
bool RunUnprivileged(const std::function<bool()>& check, unsigned id = kUnprivilegedId);

// Hands a path (and everything below it) to the unprivileged user.
void GiveToUnprivileged(const std::string& path);

}  // namespace korvel::testing
