#include "service/collect.hpp"

#include <sys/stat.h>

#include "platform/regex/regex.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/ioutils/fileutils.hpp"

namespace korvel::service {
namespace {

using cliutils::CheckError;

// The text after the last "/" or "\".
std::string BaseName(const std::string& path) { return ioutils::GetFileAndDirFromPath(path).first; }

// Whether a listed path is a file to upload. Folders are not, and neither is
// a pipe, socket or device (reading a pipe would wait for a writer forever).
// An entry that cannot be followed (a link loop, a dangling link) is kept, so
// that opening it fails that one item rather than the whole upload.
bool IsUploadCandidate(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

bool NamesFolder(const std::string& target) { return target.empty() || target.back() == '/'; }

std::string FolderOf(const std::string& target, const CollectRule& rule) {
  return target.empty() ? rule.EmptyTarget : target;
}

// The target of a root that is itself a file.
std::string SingleFileTarget(const std::string& rootPath, const CollectRule& rule) {
  if (!NamesFolder(rule.Target)) return rule.Target;
  const std::string folder = FolderOf(rule.Target, rule);
  return rule.Flat ? folder + BaseName(rootPath) : cliutils::TrimPath(folder + rootPath);
}

// The target of a listed file, from the filled target.
std::string ListedFileTarget(const std::string& path, const std::string& filled,
                             const CollectRule& rule) {
  if (!NamesFolder(filled)) return filled;
  return FolderOf(filled, rule) + (rule.Flat ? BaseName(path) : cliutils::TrimPath(path));
}

// What a wildcard pattern that does not compile is told: the characters that
// keep their expression meaning, and how to match them as written.
constexpr const char* kWildcardHint =
    " (in a wildcard pattern \"*\" is any run of characters and \"(\" \")\" group, while \"+\", "
    "\"?\", \"[\", \"]\", \"{\", \"}\" and \"|\" keep their regular-expression meaning; to match "
    "them as written, use --regexp=true with a regular expression that escapes them, such as "
    "\"c\\+\\+.*\")";

Result<std::vector<cliutils::Artifact>> CollectFolder(const std::string& rootPath,
                                                      const CollectRule& rule) {
  auto re = regex::Regexp::Compile(cliutils::PrepareLocalPathForUpload(rule.Pattern, rule.Regexp));
  if (!re && !rule.Regexp) return CheckError(Error(re.error().message + kWildcardHint));
  if (!re) return CheckError(re.error());
  auto listed =
      rule.Recursive ? ioutils::ListFilesRecursive(rootPath) : ioutils::ListFiles(rootPath);
  if (!listed) return listed.error();
  std::vector<cliutils::Artifact> artifacts;
  for (const std::string& path : *listed) {
    if (!IsUploadCandidate(path)) continue;
    auto match = re->FindSubmatch(path);
    if (!match) continue;
    const std::string filled = cliutils::FillPlaceholders(rule.Target, *match);
    artifacts.push_back({path, ListedFileTarget(path, filled, rule)});
  }
  return artifacts;
}

}  // namespace

Result<CollectRoot> FindCollectRoot(const std::string& pattern, bool regexp) {
  CollectRoot root;
  root.Path = cliutils::GetRootPathForUpload(pattern, regexp);
  if (!ioutils::IsPathExists(root.Path))
    return CheckError(Error("Path does not exist: " + root.Path));
  KORVEL_TRY_ASSIGN(isDir, ioutils::IsDir(root.Path));
  root.IsFolder = *isDir;
  return root;
}

Result<std::vector<cliutils::Artifact>> CollectFiles(const CollectRoot& root,
                                                     const CollectRule& rule) {
  if (root.IsFolder) return CollectFolder(root.Path, rule);
  return std::vector<cliutils::Artifact>{{root.Path, SingleFileTarget(root.Path, rule)}};
}

Result<std::vector<cliutils::Artifact>> CollectFiles(const CollectRule& rule) {
  KORVEL_TRY_ASSIGN(root, FindCollectRoot(rule.Pattern, rule.Regexp));
  return CollectFiles(*root, rule);
}

void StartUploadJob(std::optional<cliutils::ProgressJob>& job,
                    const std::vector<std::string>& localPaths) {
  if (localPaths.empty()) return;
  int64_t bytes = 0;
  for (const std::string& path : localPaths) bytes += cliutils::LocalFileSize(path);
  job.emplace(localPaths.size(), bytes,
              localPaths.size() == 1 ? BaseName(localPaths.front()) : std::string());
}

Result<void> TargetClaims::Claim(const std::string& path, const std::string& item) {
  auto [taken, fresh] = owners_.emplace(path, item);
  if (fresh) return Ok();
  if (claimed_ == Claimed::kUploads)
    return CheckError(Error("Not uploading " + item + " to " + path + ": " + taken->second +
                            " goes to the same path"));
  return CheckError(Error("Not downloading " + cliutils::ServerText(item) + " to " +
                          cliutils::ServerText(path) + ": " + cliutils::ServerText(taken->second) +
                          " goes to the same path"));
}

}  // namespace korvel::service
