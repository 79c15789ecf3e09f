// sv search: the repository paths of the artifacts a spec selects.
#pragma once

#include <string>
#include <vector>

#include "platform/result.hpp"
#include "stavora/commands/flags.hpp"
#include "stavora/utils/spec.hpp"
#include "stavora/utils/uql.hpp"

namespace korvel::stavora::commands {

// One printed result.
struct SearchResult {
  std::string Path;
};

// Runs the setup, then the query of every entry, results in order.
Result<std::vector<SearchResult>> Search(const utils::SpecFiles& spec, const SearchFlags& flags);

// repo/name for items at the repository root, else repo/path/name.
std::vector<SearchResult> uqlResultToSearchResult(
    const std::vector<utils::UqlSearchResultItem>& items);

// The results as indented JSON, an array of {"path": ...} objects, with
// <, > and & written as \u escapes; "[]" when empty. No final line break.
std::string SearchResultsToJson(const std::vector<SearchResult>& results);

}  // namespace korvel::stavora::commands
