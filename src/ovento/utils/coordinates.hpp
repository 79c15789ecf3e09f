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

// One segment of an address path, percent-encoded; what names the value in
// the refusal of an empty, "." or ".." one ("key id").
Result<std::string> PathSegment(std::string_view what, const std::string& value);

// "repos/S/R"
Result<std::string> RepoPath(const VersionDetails& details);
// "packages/S/R/P"
Result<std::string> PackagePath(const VersionDetails& details);
// "packages/S/R/P/versions/V"
Result<std::string> VersionPath(const VersionDetails& details);
// "S/R/" followed by the file path, every segment of it checked and encoded.
Result<std::string> FilePath(const PathDetails& details);
// "packages/S/R", where packages are created.
Result<std::string> PackagesPath(const VersionDetails& details);
// "packages/S/R/P/versions", where versions are created.
Result<std::string> VersionsPath(const VersionDetails& details);
// "packages/S/R/P/logs/", the package's download logs (a log's name follows).
Result<std::string> LogsPath(const VersionDetails& details);
// A file's target path inside a version, every segment of it checked and
// encoded (appended to ContentPath).
Result<std::string> TargetPath(const std::string& target);
// "content/S/R/P/V/", under which a version's files are uploaded.
Result<std::string> ContentPath(const VersionDetails& details);
// "content/S/R/P/V/publish"
Result<std::string> PublishPath(const VersionDetails& details);
// "gpg/S/R/P/versions/V"
Result<std::string> VersionSigningPath(const VersionDetails& details);
// "gpg/S/R/" and the file path.
Result<std::string> FileSigningPath(const PathDetails& details);
// "signed_url/S/R/" and the file path.
Result<std::string> SignedUrlPath(const PathDetails& details);
// "<scope>/entitlements", the scope being "repos/S/R", "packages/S/R/P" or
// "packages/S/R/P/versions/V" as the version, then the package, is filled.
Result<std::string> EntitlementsPath(const VersionDetails& scope);
// "orgs/<org>/download_keys" when org is not empty, else "users/<user>/download_keys".
Result<std::string> DownloadKeysPath(const std::string& org, const std::string& user);

}  // namespace korvel::ovento::utils
