// sv download: find the matching artifacts with a query, place each under a
// local folder computed from the target, skip files already present with the
// same checksums, and fetch the rest with worker threads (large files in
// parallel ranges where the server serves ranges).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/result.hpp"
#include "stavora/commands/flags.hpp"
#include "stavora/utils/buildinfo.hpp"
#include "stavora/utils/spec.hpp"
#include "stavora/utils/uql.hpp"

namespace korvel::stavora::commands {

// One matched artifact and the entry it came from.
struct DownloadData {
  utils::UqlSearchResultItem Dependency;
  std::string DownloadPath;  // the entry's pattern (empty for a query entry)
  std::string Target;
  bool Flat = false;
};

// Downloads every match of every entry; records the build dependencies when
// a build name and number are given.
Result<void> Download(const utils::SpecFiles& spec, DownloadFlags flags);

// The local folder and file name of an item: {folder, name}.
std::pair<std::string, std::string> getLocalPathAndFile(const std::string& name,
                                                        const std::string& folderPath,
                                                        const std::string& target, bool flat);

// Joins the non-empty pieces with "/" and cleans the result: repeated "/"
// collapsed, "." dropped, ".." resolved against the element before it.
std::string JoinPath(const std::vector<std::string>& pieces);

}  // namespace korvel::stavora::commands
