// From a user's file pattern to what the program lists and matches: the
// folder to list from, the expression listed paths must match, the filling
// of {1}, {2}, ... in a target from the expression's groups, and the
// clean-up of a local path before it becomes part of a repository path.
#pragma once

#include <string>

#include "platform/regex/regex.hpp"
#include "platform/result.hpp"

namespace korvel::cliutils {

// One file chosen for upload: the local path as listed and its repository
// path (repository first).
struct Artifact {
  std::string LocalPath;
  std::string TargetPath;
};

// The fixed folder part of a pattern: the pieces before the first one holding
// "*" (with useRegExp, "(" instead); "~" pieces become the home directory (ioutils::GetHomeDir);
// "." when empty.
std::string GetRootPathForUpload(const std::string& path, bool useRegExp);

// The expression listed local paths are matched against: a leading "./" (or
// ".\") removed, then the text itself with useRegExp, else PathToRegExp of it.
std::string PrepareLocalPathForUpload(const std::string& localPath, bool useRegExp);

// A wildcard pattern as an anchored expression: "." literal, "*" any run of
// characters, a trailing separator matches everything below it. Other
// characters keep their expression meaning (parentheses form groups).
std::string PathToRegExp(const std::string& localPath);

// target with each "{i}" replaced by groups[i] (backslashes turned into "/",
// an unmatched group by nothing), for i from 1 on.
std::string FillPlaceholders(std::string target, const regex::Groups& groups);

// target with each "{i}" replaced by group i of the leftmost match of
// regexpText in source (backslashes turned into "/"); target unchanged
// without a match. An expression that does not compile is reported and fails,
// unless target holds no placeholder: then it is given back as it stands and
// nothing is compiled.
Result<std::string> ReformatRegexp(const std::string& regexpText, const std::string& source,
                                   const std::string& target);

// Backslashes to "/", then "//" to "/" (each a single left-to-right pass),
// then "../" and "./" removed until none is left.
std::string TrimPath(const std::string& path);

}  // namespace korvel::cliutils
