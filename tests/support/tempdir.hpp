// A temporary folder for one test, removed with everything in it when the
// object goes out of scope.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvel::testsupport {

class TempDir {
 public:
  // Creates a new empty folder under the system temporary directory whose
  // name starts with prefix. Throws std::runtime_error when that fails.
  explicit TempDir(std::string_view prefix = "korvel-test-");
  // Removes the folder and its contents, restoring permissions first so that
  // folders a test made unreadable are removed too.
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder's absolute path.
  const std::filesystem::path& path() const { return path_; }
  // path() / relative.
  std::filesystem::path Path(std::string_view relative) const;
  // Creates the folder relative (and its parents); returns its path.
  std::filesystem::path MakeDir(std::string_view relative) const;
  // Writes content to the file relative, creating parent folders; returns its path.
  std::filesystem::path WriteFile(std::string_view relative, std::string_view content) const;
  // The whole content of the file relative; throws std::runtime_error when unreadable.
  std::string ReadFile(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

}  // namespace korvel::testsupport
