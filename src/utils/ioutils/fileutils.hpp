// Local files: existence tests, listings, checksums, the run's temporary directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/digest/digest.hpp"
#include "platform/result.hpp"
#include "utils/cliutils/types/boolenum.hpp"

namespace korvel::ioutils {

// Checksums (lower-case hex), size, and whether a server serves byte ranges
// (empty for a local file).
struct FileDetails {
  std::string Md5;
  std::string Sha1;
  int64_t Size = 0;
  std::optional<cliutils::BoolEnum> AcceptRanges;
};

// False only when the system says nothing exists at path.
bool IsPathExists(const std::string& path);
// Exists and, following links, is not a directory.
Result<bool> IsFileExists(const std::string& path);
// Exists and, following links, is a directory.
Result<bool> IsDir(const std::string& path);
// The same as IsDir.
Result<bool> IsDirExists(const std::string& path);

// Splits at the last "/" or "\": {fileName, dir}.
std::pair<std::string, std::string> GetFileAndDirFromPath(const std::string& path);
// $HOME when set and not empty, else the user database's home directory,
// else empty.
std::string GetHomeDir();

// The entries directly inside a folder that are not folders, sorted by name;
// links are followed, and one that leads nowhere is listed too.
Result<std::vector<std::string>> ListFiles(const std::string& path);
// The root, then every entry of the tree in walk order; links are not followed.
Result<std::vector<std::string>> ListFilesRecursive(const std::string& path);

// The largest file ReadFile takes unless a caller names its own limit.
inline constexpr size_t kMaxSmallFileBytes = size_t{16} * 1024 * 1024;

// The whole file (small files only: configuration, specs, build records,
// keys). Only a regular file of at most maxBytes is read: a named pipe, a
// device or a socket is refused without waiting on it; failures are reported.
Result<std::string> ReadFile(const std::string& path, size_t maxBytes = kMaxSmallFileBytes);
// MD5, SHA-1 (or only the one asked for) and size, from one pass over the file.
Result<FileDetails> GetFileDetails(const std::string& path,
                                   digest::Algorithms algorithms = digest::Algorithms::kBoth);

// Lexical clean-up of a slash-separated path: repeated "/" collapsed, "."
// elements removed, ".." resolved against the element before it (kept at the
// start of a relative path, dropped at the root), no trailing "/"; the empty
// path becomes ".".
std::string CleanPath(const std::string& path);

// $TMPDIR when set and not empty, else "/tmp", without a trailing "/".
std::string TempRoot();

// Creates the run's temporary directory ("korvel.cli." prefix under $TMPDIR
// or /tmp, mode 0700); fails when it was created before.
Result<void> CreateTempDirPath();
// The run's temporary directory; fails before CreateTempDirPath.
Result<std::string> GetTempDirPath();
// Removes the run's temporary directory with everything in it, when it exists.
Result<void> RemoveTempDir();

// Removes the run's temporary directory on every way out of the scope that
// made it (set active once CreateTempDirPath succeeded).
struct TempDirGuard {
  bool active = false;
  TempDirGuard() = default;
  TempDirGuard(const TempDirGuard&) = delete;
  TempDirGuard& operator=(const TempDirGuard&) = delete;
  ~TempDirGuard();
};

}  // namespace korvel::ioutils
