// The list of a version's files, as the server gives it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace korvel::ovento::utils {

// The paths of a version's file list: a JSON array of objects whose "path"
// member (the exact name, else the first in another letter case) is text.
// Anything else is reported as no file list. Reading keeps only the paths.
Result<std::vector<std::string>> ParseFileList(std::string_view body);

}  // namespace korvel::ovento::utils
