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

// Runs the setup, then the query of every entry, results in order. Only
// the printed path of each item is kept while the answers stream in.
Result<std::vector<SearchResult>> Search(const utils::SpecFiles& spec, SearchFlags flags);

// repo/name for an item at the repository root, else repo/path/name.
SearchResult uqlResultToSearchResult(const utils::UqlSearchResultItem& item);

// The results as indented JSON, an array of {"path": ...} objects, with
// <, > and & written as \u escapes; "[]" when empty. No final line break.
std::string SearchResultsToJson(const std::vector<SearchResult>& results);

// Writes SearchResultsToJson and a line break to stdout in blocks, so that
// a long list is never held a second time as one text.
void PrintSearchResults(const std::vector<SearchResult>& results);

}  // namespace korvel::stavora::commands
