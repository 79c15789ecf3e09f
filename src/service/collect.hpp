// Choosing local files for an upload: the files under a pattern's root that
// match it, each with the target path computed from the pattern's groups,
// the refusal of a second item bound for a path already taken, and the
// upload's status line.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "utils/cliutils/pathpatterns.hpp"
#include "utils/cliutils/progress.hpp"

namespace korvel::service {

// How one pattern selects files and places them.
struct CollectRule {
  std::string Pattern;  // the local path pattern as typed
  // The target: "{n}" placeholders take the pattern's groups; a target that
  // is empty or ends with "/" is a folder the file's name (Flat) or its
  // trimmed local path goes under, any other target names the file.
  std::string Target;
  std::string EmptyTarget;  // the folder an empty target stands for
  bool Regexp = false;      // the pattern is a regular expression, not a wildcard
  bool Recursive = true;    // a folder root is listed with its subfolders
  bool Flat = true;
};

// The fixed leading folders of a pattern: a folder whose files are listed,
// or a file taken alone.
struct CollectRoot {
  std::string Path;
  bool IsFolder = false;
};

// The root of a pattern; a root that does not exist fails with "Path does not
// exist: <root>". Failures are reported.
Result<CollectRoot> FindCollectRoot(const std::string& pattern, bool regexp);

// The files the rule selects under root with their targets, in listing
// order. A root that is a file is taken alone, without matching or
// placeholders (Recursive plays no part). Only regular files are listed (an
// entry that cannot be followed is kept, so that opening it fails that one
// file). Failures are reported.
Result<std::vector<cliutils::Artifact>> CollectFiles(const CollectRoot& root,
                                                     const CollectRule& rule);

// FindCollectRoot of the rule's pattern, then CollectFiles under it.
Result<std::vector<cliutils::Artifact>> CollectFiles(const CollectRule& rule);

// Starts job for uploading the files at localPaths, unless there are none:
// the sum of their sizes, and the file's name when there is one.
void StartUploadJob(std::optional<cliutils::ProgressJob>& job,
                    const std::vector<std::string>& localPaths);

// What a TargetClaims holds claims of: local files bound for upload targets,
// or server items bound for local paths (their texts come from the server
// and are made safe to show).
enum class Claimed { kUploads, kDownloads };

// The paths taken so far: the first item claiming a path gets it, and a
// later one is refused with a reported failure naming both items (only one
// of them could end up there).
class TargetClaims {
 public:
  explicit TargetClaims(Claimed claimed = Claimed::kUploads) : claimed_(claimed) {}

  // Claims path for item (an upload's local file, a download's server path).
  Result<void> Claim(const std::string& path, const std::string& item);

  // An upload's claim of its target for its local file.
  Result<void> Claim(const cliutils::Artifact& artifact) {
    return Claim(artifact.TargetPath, artifact.LocalPath);
  }

 private:
  Claimed claimed_;
  std::map<std::string, std::string> owners_;
};

}  // namespace korvel::service
