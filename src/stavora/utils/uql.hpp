// UQL queries: turning a repository path pattern (with required properties
// and a recursion flag) or a ready query object into query text, running it
// against the server and reading the answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "stavora/commands/flags.hpp"
#include "stavora/utils/spec.hpp"

namespace korvel::stavora::utils {

// One artifact of a query answer.
struct UqlSearchResultItem {
  std::string Repo;
  std::string Path;  // "." for the repository root
  std::string Name;
  std::string Actual_Md5;
  std::string Actual_Sha1;
  int64_t Size = 0;

  // The item's repository path: repo/path/name, or repo/name for the root.
  std::string GetFullUrl() const;
};

// A query answer: the items of "results", and whether that member was there.
struct UqlSearchResult {
  std::vector<UqlSearchResultItem> Results;
  bool HasResults = false;
};

// One alternative of a query: a folder path and a file name, both with the
// server's "*" wildcard.
struct PathFilePair {
  std::string path;
  std::string file;
};

// The six fields every query returns, each in double quotation marks.
const std::vector<std::string>& DefaultReturnFields();

// The query text for pattern; fails only on a malformed property.
Result<std::string> BuildUqlSearchQuery(const std::string& pattern, bool recursive,
                                        const std::string& props,
                                        const std::vector<std::string>& returnFields);

// Builds the query with the default return fields and runs it.
Result<std::vector<UqlSearchResultItem>> UqlSearchDefaultReturnFields(
    const std::string& pattern, bool recursive, const std::string& props,
    const commands::UqlSearchFlag& flags);

// Wraps a spec entry's query object into a query with the default return
// fields and runs it.
Result<std::vector<UqlSearchResultItem>> UqlSearchBySpec(const std::string& itemsFind,
                                                         const commands::UqlSearchFlag& flags);

// Posts query to <url>api/search/uql and reads the answer, items in the
// server's order.
Result<std::vector<UqlSearchResultItem>> UqlSearch(const std::string& query,
                                                   const commands::UqlSearchFlag& flags);

// The artifacts a spec entry selects: its query object for type "uql", else
// its pattern, recursion (default true) and properties. Entries of the empty
// type select nothing.
Result<std::vector<UqlSearchResultItem>> SearchSpecEntry(const Files& entry,
                                                         const commands::UqlSearchFlag& flags);

// Reads a query answer. Member names are matched without regard to case;
// a malformed answer, an item without "repo" or "name" included, is a
// failure (not yet reported).
Result<UqlSearchResult> ParseUqlSearchResponse(std::string_view body);

// The path/name alternatives of a path pattern (the part after the repository).
std::vector<PathFilePair> CreatePathFilePairs(const std::string& pathPattern, bool recursive);

// The fields joined by ",".
std::string JoinReturnFields(const std::vector<std::string>& fields);

// text escaped for the inside of a JSON string: quote, backslash, controls.
std::string EscapeJsonString(std::string_view text);

}  // namespace korvel::stavora::utils
