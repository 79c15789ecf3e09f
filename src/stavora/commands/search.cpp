/*
 * Runs the query of each spec entry and turns the matches into repository paths, which can be had
 * as JSON text or printed. Search reduces each item to its path as it arrives, through a callback
 * shared by all entries. Both JSON outputs use one writer and differ only in where its pieces go,
 * so their text cannot drift apart.
 */
#include "stavora/commands/search.hpp"

#include <functional>

#include "stavora/utils/serveraccess.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::stavora::commands {

namespace {

// The size of the pieces the printed results are written in.
constexpr size_t kBlock = size_t{64} * 1024;

// Hands the results as indented JSON to write, in pieces of about kBlock
// bytes: an array of {"path": ...} objects, "[]" when empty.
void WriteSearchResultsJson(const std::vector<SearchResult>& results,
                            const std::function<void(std::string_view)>& write) {
  if (results.empty()) {
    write("[]");
    return;
  }
  std::string block = "[\n";
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i].Path.empty()) {
      block += "  {}";
    } else {
      block += "  {\n    \"path\": ";
      block += cliutils::HtmlSafeJson(cliutils::QuoteJsonString(results[i].Path), true);
      block += "\n  }";
    }
    block += i + 1 < results.size() ? ",\n" : "\n";
    // Checked only after a whole object, so a piece may run past kBlock by part of one entry.
    if (block.size() >= kBlock) {
      write(block);
      block.clear();
    }
  }
  // Written after the loop, so the closing bracket goes out even when the last object has just
  // been flushed.
  block += "]";
  write(block);
}

}  // namespace

SearchResult uqlResultToSearchResult(const utils::UqlSearchResultItem& item) {
  // The server gives "." as the path of a root item: "libs", ".", "a.jar" becomes "libs/a.jar",
  // not "libs/./a.jar".
  return {item.Path == "." ? item.Repo + "/" + item.Name
                           : item.Repo + "/" + item.Path + "/" + item.Name};
}

std::string SearchResultsToJson(const std::vector<SearchResult>& results) {
  std::string out;
  WriteSearchResultsJson(results, [&out](std::string_view piece) { out += piece; });
  return out;
}

void PrintSearchResults(const std::vector<SearchResult>& results) {
  WriteSearchResultsJson(results, [](std::string_view piece) { logger::Logger().WriteRaw(piece); });
  logger::Logger().WriteRaw("\n");
}

Result<std::vector<SearchResult>> Search(const utils::SpecFiles& spec, SearchFlags flags) {
  KORVEL_TRY(utils::PreCommandSetup(flags.SvaDetails, flags.DryRun));
  std::vector<SearchResult> results;
  // Appends without looking for duplicates, so an artifact matched by two entries is listed twice.
  auto keepPath = [&results](utils::UqlSearchResultItem&& item) {
    results.push_back(uqlResultToSearchResult(item));
  };
  for (const utils::Files& entry : spec.Files) {
    KORVEL_TRY_ASSIGN(found, utils::SearchSpecEntry(entry, flags.SvaDetails, keepPath));
  }
  return results;
}

}  // namespace korvel::stavora::commands
