/*
 * Splits slash-separated command arguments into coordinate records and turns such records into
 * relative address paths. The two halves keep different rules: parsing only counts the parts and
 * stores them as typed, while the path builders check and encode each value they use. The builders
 * are layered, from one segment through subject and repository to package and version, and the
 * public functions add the fixed words around the result. A failure found in a lower layer goes
 * through cliutils::CheckError there and is then passed up unchanged, so callers return it without
 * reporting it again.
 */
#include "ovento/utils/coordinates.hpp"

#include <vector>

#include "platform/http/request.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::ovento::utils {

namespace {

// Both bounds are inclusive. Empty parts count, so "a//b" has three parts and passes a minimum of
// three; the empty one is refused only when a path is built from it.
Result<std::vector<std::string>> Parts(std::string_view argument, size_t least, size_t most,
                                       const std::string& failure) {
  std::vector<std::string> parts = strings::Split(argument, '/');
  if (parts.size() < least || parts.size() > most) return cliutils::CheckError(Error(failure));
  return parts;
}

// what names the field in the refusal ("repository").
Error Refusal(std::string_view what, const std::string& value) {
  return cliutils::CheckError(Error("Invalid " + std::string(what) + " \"" + value +
                                    "\": a path segment may not be empty, \".\" or \"..\""));
}

// The check runs on the raw value and the encoding comes last, so the refusal quotes what was
// given and not its encoded form.
Result<std::string> Segment(std::string_view what, const std::string& value) {
  if (!strings::IsUsableSegment(value)) return Refusal(what, value);
  return http::EscapePathSegment(value);
}

// A path of several segments, each checked and encoded; what names the path
// in the refusal.
Result<std::string> Segments(std::string_view what, const std::string& path) {
  std::string out;
  // Splitting has to come before encoding: encoding the whole path at once would also encode the
  // "/" that separates its segments.
  for (const std::string& part : strings::Split(path, '/')) {
    // The refusal quotes the whole path, not the failing part, which may be empty and would tell
    // the user little.
    if (!strings::IsUsableSegment(part)) return Refusal(what, path);
    // An empty out marks the first segment, since an accepted part is not empty and leaves text
    // behind. "a/b" thus becomes "a", then "a/", then "a/b".
    if (!out.empty()) out += '/';
    out += http::EscapePathSegment(part);
  }
  return out;
}

// Stops at the first bad value, so a record with both an empty subject and an empty repository
// gives one refusal, for the subject.
Result<std::string> SubjectAndRepo(const std::string& subject, const std::string& repo) {
  Result<std::string> s = Segment("subject", subject);
  if (!s) return s.error();
  Result<std::string> r = Segment("repository", repo);
  if (!r) return r.error();
  return *s + "/" + *r;
}

// "S/R/P", each checked and encoded.
Result<std::string> PackageSegments(const VersionDetails& details) {
  Result<std::string> scope = SubjectAndRepo(details.Subject, details.Repo);
  if (!scope) return scope.error();
  Result<std::string> package = Segment("package", details.Package);
  if (!package) return package.error();
  return *scope + "/" + *package;
}

// "S/R/P/versions/V", each checked and encoded.
Result<std::string> VersionSegments(const VersionDetails& details) {
  Result<std::string> package = PackageSegments(details);
  if (!package) return package.error();
  Result<std::string> version = Segment("version", details.Version);
  if (!version) return version.error();
  return *package + "/versions/" + *version;
}

}  // namespace

Result<VersionDetails> CreateVersionDetails(std::string_view argument) {
  Result<std::vector<std::string>> parts =
      Parts(argument, 1, 4, "Unexpected format for argument: " + std::string(argument));
  if (!parts) return parts.error();
  VersionDetails details;
  const std::vector<std::string>& p = *parts;
  // A single part passes the count but fills no field, so a path built from that record is refused
  // at its empty subject. "s/r/p" fills three fields and leaves Version empty.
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
  // "s/r/" also has three parts and gives an empty Package here; PackageSegments refuses it later.
  return VersionDetails{(*parts)[0], (*parts)[1], (*parts)[2], ""};
}

Result<PathDetails> CreatePathDetails(std::string_view argument) {
  Result<std::vector<std::string>> parts = Parts(
      argument, 3, SIZE_MAX, "Expecting an argument in the form of subject/repository/file-path");
  if (!parts) return parts.error();
  // The file path is cut from the argument itself, which keeps its inner slashes as typed. For
  // "s/repo/a/b" the prefix is 1 + 1 + 4 + 1 = 7, and the text from offset 7 is "a/b". At least
  // three parts means two slashes, so the offset cannot pass the end; "s/r/" gives an empty Path.
  const size_t prefix = (*parts)[0].size() + 1 + (*parts)[1].size() + 1;
  return PathDetails{(*parts)[0], (*parts)[1], std::string(argument.substr(prefix))};
}

Result<std::string> RepoPath(const VersionDetails& details) {
  Result<std::string> scope = SubjectAndRepo(details.Subject, details.Repo);
  if (!scope) return scope.error();
  return "repos/" + *scope;
}

Result<std::string> PackagePath(const VersionDetails& details) {
  Result<std::string> package = PackageSegments(details);
  if (!package) return package.error();
  return "packages/" + *package;
}

Result<std::string> VersionPath(const VersionDetails& details) {
  Result<std::string> version = VersionSegments(details);
  if (!version) return version.error();
  return "packages/" + *version;
}

// Package and Version are not looked at, so they may be empty or filled without changing the
// result.
Result<std::string> PackagesPath(const VersionDetails& details) {
  Result<std::string> scope = SubjectAndRepo(details.Subject, details.Repo);
  if (!scope) return scope.error();
  return "packages/" + *scope;
}

Result<std::string> VersionsPath(const VersionDetails& details) {
  Result<std::string> package = PackagePath(details);
  if (!package) return package.error();
  return *package + "/versions";
}

Result<std::string> LogsPath(const VersionDetails& details) {
  Result<std::string> package = PackagePath(details);
  if (!package) return package.error();
  return *package + "/logs/";
}

// Built from PackageSegments and not VersionSegments, because here the version follows the package
// directly, without the word "versions" between them. The closing "/" lets PublishPath and a
// target path be appended as they are.
Result<std::string> ContentPath(const VersionDetails& details) {
  Result<std::string> package = PackageSegments(details);
  if (!package) return package.error();
  Result<std::string> version = Segment("version", details.Version);
  if (!version) return version.error();
  return "content/" + *package + "/" + *version + "/";
}

Result<std::string> PublishPath(const VersionDetails& details) {
  Result<std::string> content = ContentPath(details);
  if (!content) return content.error();
  return *content + "publish";
}

Result<std::string> VersionSigningPath(const VersionDetails& details) {
  Result<std::string> version = VersionSegments(details);
  if (!version) return version.error();
  return "gpg/" + *version;
}

// FilePath returns text that is already encoded, so only the prefix is added. Encoding it again
// would turn "%20" into "%2520" and name another file.
Result<std::string> FileSigningPath(const PathDetails& details) {
  Result<std::string> file = FilePath(details);
  if (!file) return file.error();
  return "gpg/" + *file;
}

Result<std::string> SignedUrlPath(const PathDetails& details) {
  Result<std::string> file = FilePath(details);
  if (!file) return file.error();
  return "signed_url/" + *file;
}

Result<std::string> FilePath(const PathDetails& details) {
  Result<std::string> scope = SubjectAndRepo(details.Subject, details.Repo);
  if (!scope) return scope.error();
  Result<std::string> path = Segments("file path", details.Path);
  if (!path) return path.error();
  return *scope + "/" + *path;
}

Result<std::string> TargetPath(const std::string& target) {
  // A target made from an absolute local path (--flat=false) starts with "/":
  // it still names a place inside the version.
  const size_t start = target.find_first_not_of('/');
  // Without the cut, "/home/a.txt" would split into an empty first segment and be refused; with
  // it, the result is "home/a.txt". A target made only of slashes is passed on whole, so its empty
  // segments are still refused.
  return Segments("target path", start == std::string::npos ? target : target.substr(start));
}

Result<std::string> PathSegment(std::string_view what, const std::string& value) {
  return Segment(what, value);
}

Result<std::string> EntitlementsPath(const VersionDetails& scope) {
  // The deepest filled field decides, and the chosen builder still checks the fields above it. A
  // Version with an empty Package is therefore refused by VersionPath instead of falling back to
  // the repository's entitlements.
  Result<std::string> path = !scope.Version.empty()   ? VersionPath(scope)
                             : !scope.Package.empty() ? PackagePath(scope)
                                                      : RepoPath(scope);
  if (!path) return path.error();
  return *path + "/entitlements";
}

Result<std::string> DownloadKeysPath(const std::string& org, const std::string& user) {
  const bool ofOrg = !org.empty();
  // Only the chosen owner is checked: with both given, user is ignored, and with both empty, the
  // refusal names the user.
  Result<std::string> owner = ofOrg ? Segment("organization", org) : Segment("user", user);
  if (!owner) return owner.error();
  return (ofOrg ? "orgs/" : "users/") + *owner + "/download_keys";
}

}  // namespace korvel::ovento::utils
