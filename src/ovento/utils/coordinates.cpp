#include "ovento/utils/coordinates.hpp"

#include <vector>

#include "platform/http/request.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::ovento::utils {

namespace {

Result<std::vector<std::string>> Parts(std::string_view argument, size_t least, size_t most,
                                       const std::string& failure) {
  std::vector<std::string> parts = strings::Split(argument, '/');
  if (parts.size() < least || parts.size() > most) return cliutils::CheckError(Error(failure));
  return parts;
}

bool IsUnusableSegment(std::string_view segment) {
  return segment.empty() || segment == "." || segment == "..";
}

// what names the field in the refusal ("repository").
Error Refusal(std::string_view what, const std::string& value) {
  return cliutils::CheckError(Error("Invalid " + std::string(what) + " \"" + value +
                                    "\": a path segment may not be empty, \".\" or \"..\""));
}

Result<std::string> Segment(std::string_view what, const std::string& value) {
  if (IsUnusableSegment(value)) return Refusal(what, value);
  return http::EscapePathSegment(value);
}

Result<std::string> SubjectAndRepo(const std::string& subject, const std::string& repo) {
  KORVEL_TRY_ASSIGN(s, Segment("subject", subject));
  KORVEL_TRY_ASSIGN(r, Segment("repository", repo));
  return *s + "/" + *r;
}

// "S/R/P", each checked and encoded.
Result<std::string> PackageSegments(const VersionDetails& details) {
  KORVEL_TRY_ASSIGN(scope, SubjectAndRepo(details.Subject, details.Repo));
  KORVEL_TRY_ASSIGN(package, Segment("package", details.Package));
  return *scope + "/" + *package;
}

// "S/R/P/versions/V", each checked and encoded.
Result<std::string> VersionSegments(const VersionDetails& details) {
  KORVEL_TRY_ASSIGN(package, PackageSegments(details));
  KORVEL_TRY_ASSIGN(version, Segment("version", details.Version));
  return *package + "/versions/" + *version;
}

}  // namespace

Result<VersionDetails> CreateVersionDetails(std::string_view argument) {
  Result<std::vector<std::string>> parts =
      Parts(argument, 1, 4, "Unexpected format for argument: " + std::string(argument));
  if (!parts) return parts.error();
  VersionDetails details;
  const std::vector<std::string>& p = *parts;
  if (p.size() >= 2) {
    details.Subject = p[0];
    details.Repo = p[1];
  }
  if (p.size() >= 3) details.Package = p[2];
  if (p.size() == 4) details.Version = p[3];
  return details;
}

Result<VersionDetails> CreatePackageDetails(std::string_view argument) {
  Result<std::vector<std::string>> parts =
      Parts(argument, 3, 3, "Expecting an argument in the form of subject/repository/package");
  if (!parts) return parts.error();
  return VersionDetails{(*parts)[0], (*parts)[1], (*parts)[2], ""};
}

Result<PathDetails> CreatePathDetails(std::string_view argument) {
  Result<std::vector<std::string>> parts = Parts(
      argument, 3, SIZE_MAX, "Expecting an argument in the form of subject/repository/file-path");
  if (!parts) return parts.error();
  const size_t prefix = (*parts)[0].size() + 1 + (*parts)[1].size() + 1;
  return PathDetails{(*parts)[0], (*parts)[1], std::string(argument.substr(prefix))};
}

Result<std::string> RepoPath(const VersionDetails& details) {
  KORVEL_TRY_ASSIGN(scope, SubjectAndRepo(details.Subject, details.Repo));
  return "repos/" + *scope;
}

Result<std::string> PackagePath(const VersionDetails& details) {
  KORVEL_TRY_ASSIGN(package, PackageSegments(details));
  return "packages/" + *package;
}

Result<std::string> VersionPath(const VersionDetails& details) {
  KORVEL_TRY_ASSIGN(version, VersionSegments(details));
  return "packages/" + *version;
}

Result<std::string> PackagesPath(const VersionDetails& details) {
  KORVEL_TRY_ASSIGN(scope, SubjectAndRepo(details.Subject, details.Repo));
  return "packages/" + *scope;
}

Result<std::string> VersionsPath(const VersionDetails& details) {
  KORVEL_TRY_ASSIGN(package, PackagePath(details));
  return *package + "/versions";
}

Result<std::string> LogsPath(const VersionDetails& details) {
  KORVEL_TRY_ASSIGN(package, PackagePath(details));
  return *package + "/logs/";
}

Result<std::string> ContentPath(const VersionDetails& details) {
  KORVEL_TRY_ASSIGN(package, PackageSegments(details));
  KORVEL_TRY_ASSIGN(version, Segment("version", details.Version));
  return "content/" + *package + "/" + *version + "/";
}

Result<std::string> PublishPath(const VersionDetails& details) {
  KORVEL_TRY_ASSIGN(content, ContentPath(details));
  return *content + "publish";
}

Result<std::string> VersionSigningPath(const VersionDetails& details) {
  KORVEL_TRY_ASSIGN(version, VersionSegments(details));
  return "gpg/" + *version;
}

Result<std::string> FileSigningPath(const PathDetails& details) {
  KORVEL_TRY_ASSIGN(file, FilePath(details));
  return "gpg/" + *file;
}

Result<std::string> SignedUrlPath(const PathDetails& details) {
  KORVEL_TRY_ASSIGN(file, FilePath(details));
  return "signed_url/" + *file;
}

Result<std::string> FilePath(const PathDetails& details) {
  KORVEL_TRY_ASSIGN(out, SubjectAndRepo(details.Subject, details.Repo));
  for (const std::string& part : strings::Split(details.Path, '/')) {
    if (IsUnusableSegment(part)) return Refusal("file path", details.Path);
    *out += "/" + http::EscapePathSegment(part);
  }
  return out;
}

Result<std::string> PathSegment(std::string_view what, const std::string& value) {
  return Segment(what, value);
}

Result<std::string> EntitlementsPath(const VersionDetails& scope) {
  Result<std::string> path = !scope.Version.empty()   ? VersionPath(scope)
                             : !scope.Package.empty() ? PackagePath(scope)
                                                      : RepoPath(scope);
  if (!path) return path.error();
  return *path + "/entitlements";
}

Result<std::string> DownloadKeysPath(const std::string& org, const std::string& user) {
  const bool ofOrg = !org.empty();
  KORVEL_TRY_ASSIGN(owner, ofOrg ? Segment("organization", org) : Segment("user", user));
  return (ofOrg ? "orgs/" : "users/") + *owner + "/download_keys";
}

}  // namespace korvel::ovento::utils
