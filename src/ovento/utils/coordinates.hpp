// Ovento coordinates: subject, repository, package, version and a file path
// inside a repository, parsed from a command argument, and the address
// paths built from them.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace korvel::ovento::utils {

// A version's coordinates; a package's, with Version empty.
struct VersionDetails {
  std::string Subject;
  std::string Repo;
  std::string Package;
  std::string Version;
};

// A file's coordinates; Path is the file's path inside the repository.
struct PathDetails {
  std::string Subject;
  std::string Repo;
  std::string Path;
};

// The fields hold exactly what was typed; empty parts ("//", a trailing "/")
// give empty fields. Parse failures are logged and returned.

// "subject/repository/package/version", later parts optional; a single part
// sets nothing, more than four fail.
Result<VersionDetails> CreateVersionDetails(std::string_view argument);
// Exactly "subject/repository/package".
Result<VersionDetails> CreatePackageDetails(std::string_view argument);
// "subject/repository/file-path": at least three parts, the third onward
// joined again with "/" as Path.
Result<PathDetails> CreatePathDetails(std::string_view argument);

// Address paths relative to the API's base address. Each segment is
// percent-encoded, so a name holding "?", "#", ";", "%" or "/" stays one
// name; a segment that is empty, "." or ".." is logged and refused, so no
// request ever names another resource than the one typed.

// "repos/S/R"
Result<std::string> RepoPath(const VersionDetails& details);
// "packages/S/R/P"
Result<std::string> PackagePath(const VersionDetails& details);
// "packages/S/R/P/versions/V"
Result<std::string> VersionPath(const VersionDetails& details);
// "S/R/" followed by the file path, every segment of it checked and encoded.
Result<std::string> FilePath(const PathDetails& details);

}  // namespace korvel::ovento::utils
