// Scoped changes of process state for tests: an environment variable, the
// working folder, and running a check as an unprivileged user in a child
// process so that file permissions apply even when the tests run as root.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace korvel::testsupport {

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

// Replaces standard input by a pipe holding text (then closed); restores the
// old standard input when the scope ends.
class ScopedStdin {
 public:
  explicit ScopedStdin(const std::string& text);
  ~ScopedStdin();
  ScopedStdin(const ScopedStdin&) = delete;
  ScopedStdin& operator=(const ScopedStdin&) = delete;

 private:
  int saved_;
};

// Replaces standard input by a new pseudo terminal on which typed has been
// written already (so a read without echo works as for a person); restores
// the old standard input when the scope ends.
class ScopedTerminalStdin {
 public:
  explicit ScopedTerminalStdin(const std::string& typed);
  ~ScopedTerminalStdin();
  ScopedTerminalStdin(const ScopedTerminalStdin&) = delete;
  ScopedTerminalStdin& operator=(const ScopedTerminalStdin&) = delete;

 private:
  int saved_;
  int master_ = -1;
};

// Changes the working folder; restores the old one when the scope ends.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  std::filesystem::path old_;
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

}  // namespace korvel::testsupport
