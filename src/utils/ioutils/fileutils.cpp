#include "utils/ioutils/fileutils.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>

#include "platform/digest/digest.hpp"
#include "platform/fileio/fileio.hpp"
#include "platform/signals/signals.hpp"
#include "utils/cliutils/errors.hpp"

namespace korvel::ioutils {

namespace {

using fileio::SystemFailure;

// "Nothing is there": the path, or one of its folders, does not exist.
bool IsNotExist(int err) { return err == ENOENT || err == ENOTDIR; }

// stat(2) following links: the mode, nothing (absent), or a reported failure.
Result<std::optional<mode_t>> StatMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return std::optional<mode_t>(st.st_mode);
  int err = errno;
  if (IsNotExist(err)) return std::optional<mode_t>();
  return cliutils::CheckError(Error(SystemFailure("stat", path, err)));
}

// The names in a folder (without "." and ".."), each with whether it is a
// folder or a regular file itself (not following links). d_type saves a stat
// per entry; only file systems that do not fill it cost an lstat.
struct DirEntry {
  std::string name;
  bool isDir = false;
  bool isRegular = false;
};

bool ReadDirEntries(const std::string& dir, std::vector<DirEntry>& out) {
  DIR* handle = ::opendir(dir.empty() ? "." : dir.c_str());
  if (handle == nullptr) return false;
  while (dirent* entry = ::readdir(handle)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    DirEntry item{name, entry->d_type == DT_DIR, entry->d_type == DT_REG};
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(handle), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        item.isDir = S_ISDIR(st.st_mode);
        item.isRegular = S_ISREG(st.st_mode);
      }
    }
    out.push_back(std::move(item));
  }
  ::closedir(handle);
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return true;
}

// A clean folder path joined with an entry name: the result is clean too.
std::string JoinClean(const std::string& cleanDir, const std::string& name) {
  if (cleanDir == ".") return name;
  if (cleanDir == "/") return "/" + name;
  return cleanDir + "/" + name;
}

std::mutex tempDirMutex;
std::string tempDirPath;

}  // namespace

bool IsPathExists(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  return !IsNotExist(errno);
}

Result<bool> IsFileExists(const std::string& path) {
  auto mode = StatMode(path);
  if (!mode) return mode.error();
  return mode->has_value() && !S_ISDIR(**mode);
}

Result<bool> IsDir(const std::string& path) {
  auto mode = StatMode(path);
  if (!mode) return mode.error();
  return mode->has_value() && S_ISDIR(**mode);
}

Result<bool> IsDirExists(const std::string& path) { return IsDir(path); }

std::pair<std::string, std::string> GetFileAndDirFromPath(const std::string& path) {
  size_t index = path.find_last_of("/\\");
  if (index == std::string::npos) return {path, ""};
  return {path.substr(index + 1), path.substr(0, index)};
}

std::string CleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  std::string_view rest(path);
  size_t dotdots = 0;  // leading ".." elements that cannot be resolved
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  if (out.empty()) out = ".";
  return out;
}

std::string TempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string root = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string GetHomeDir() {
  // HOME first, so that a caller (a test, a CI job) can point the program at
  // another home; the user database only when HOME says nothing.
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "";
}

Result<std::vector<std::string>> ListFiles(const std::string& path) {
  std::string dir = path;
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  std::vector<DirEntry> entries;
  ReadDirEntries(dir, entries);  // an unreadable folder lists as empty
  if (dir.rfind("./", 0) == 0) dir.erase(0, 2);
  std::vector<std::string> files;
  for (const DirEntry& entry : entries) {
    std::string entryPath = dir + entry.name;
    if (entry.isDir) continue;  // folders never count, links to folders are tested below
    if (entry.isRegular) {
      files.push_back(std::move(entryPath));  // the listing already says what a stat would
      continue;
    }
    // A link is listed unless it leads to a folder. One that cannot be
    // followed (dangling, or a loop) is listed too, so that whoever opens it
    // meets the failure for that one entry rather than missing it silently.
    struct stat st {};
    const bool listed = ::stat(entryPath.c_str(), &st) == 0 ? !S_ISDIR(st.st_mode)
                                                            : ::lstat(entryPath.c_str(), &st) == 0;
    if (listed) files.push_back(std::move(entryPath));
  }
  return files;
}

Result<std::vector<std::string>> ListFilesRecursive(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) {
    return cliutils::CheckError(Error(SystemFailure("lstat", path, errno)));
  }
  std::vector<std::string> list{path};
  if (!S_ISDIR(st.st_mode)) return list;

  // Depth-first walk with an explicit stack, so deep trees cannot exhaust the
  // call stack; each frame holds one folder's sorted entries.
  struct Frame {
    std::string dir;  // clean path of the folder
    std::vector<DirEntry> entries;
    size_t next = 0;
  };
  std::vector<Frame> stack;
  stack.push_back({CleanPath(path), {}, 0});
  ReadDirEntries(path, stack.back().entries);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const DirEntry& entry = top.entries[top.next++];
    std::string entryPath = JoinClean(top.dir, entry.name);
    list.push_back(entryPath);
    if (entry.isDir) {
      Frame child{std::move(entryPath), {}, 0};
      // A folder that cannot be read is listed itself and the walk goes on.
      ReadDirEntries(child.dir, child.entries);
      stack.push_back(std::move(child));
    }
  }
  return list;
}

Result<std::string> ReadFile(const std::string& path, size_t maxBytes) {
  auto content = fileio::ReadSmallFile(path, maxBytes);
  if (!content) return cliutils::CheckError(content.error());
  return content;
}

Result<FileDetails> GetFileDetails(const std::string& path, digest::Algorithms algorithms) {
  auto digest = digest::DigestFile(path, algorithms);
  if (!digest) return cliutils::CheckError(digest.error());
  FileDetails details;
  details.Md5 = std::move(digest->digests.Md5);
  details.Sha1 = std::move(digest->digests.Sha1);
  details.Size = digest->size;
  return details;
}

Result<void> CreateTempDirPath() {
  std::lock_guard lock(tempDirMutex);
  if (!tempDirPath.empty()) {
    return cliutils::CheckError(Error("'tempDirPath' has already been initialized."));
  }
  std::string pattern = TempRoot() + "/korvel.cli.XXXXXX";
  int err = 0;
  // Registered the moment it exists, so that a signal removes it too.
  std::string created = signals::CreateRemovable([&]() -> std::string {
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkdtemp creates the folder with mode 0700.
    if (::mkdtemp(name.data()) == nullptr) {
      err = errno;
      return {};
    }
    std::error_code ec;
    auto absolute = std::filesystem::absolute(name.data(), ec);
    return ec ? std::string(name.data()) : absolute.string();
  });
  if (created.empty()) return cliutils::CheckError(Error(SystemFailure("mkdtemp", pattern, err)));
  tempDirPath = created;
  return Ok();
}

Result<std::string> GetTempDirPath() {
  std::lock_guard lock(tempDirMutex);
  if (tempDirPath.empty()) {
    return cliutils::CheckError(Error("Function cannot be used before 'tempDirPath' is created."));
  }
  return tempDirPath;
}

Result<void> RemoveTempDir() {
  std::string path;
  {
    std::lock_guard lock(tempDirMutex);
    path = tempDirPath;
  }
  if (path.empty()) return Ok();
  auto exists = IsDirExists(path);
  if (!exists) return exists.error();
  if (!*exists) return Ok();
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  signals::ForgetRemovable(path);
  if (ec) return Error("remove " + path + ": " + ec.message());
  return Ok();
}

TempDirGuard::~TempDirGuard() {
  if (!active) return;
  try {
    (void)RemoveTempDir();
  } catch (const std::exception&) {
    // A failure raised in "panic" mode was reported before it was raised; a
    // destructor cannot pass it on.
    return;
  }
}

}  // namespace korvel::ioutils
