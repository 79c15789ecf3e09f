#include "stavora/commands/search.hpp"

#include <functional>

#include "stavora/utils/serveraccess.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::stavora::commands {

namespace {

// text as a quoted JSON string the way the printed results need it: the
// usual escapes, and the HTML-sensitive <, > and & as \u escapes.
void AppendJsonString(std::string& out, std::string_view text) {
  const std::string quoted = cliutils::QuoteJsonString(text);
  for (size_t i = 0; i < quoted.size(); ++i) {
    const char c = quoted[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (quoted.compare(i, 3, "\xE2\x80\xA8") == 0 ||
               quoted.compare(i, 3, "\xE2\x80\xA9") == 0) {
      // U+2028 and U+2029 end lines in some readers of JSON.
      out += quoted[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
}

// The size of the pieces the printed results are written in.
constexpr size_t kBlock = 64 * 1024;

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
      AppendJsonString(block, results[i].Path);
      block += "\n  }";
    }
    block += i + 1 < results.size() ? ",\n" : "\n";
    if (block.size() >= kBlock) {
      write(block);
      block.clear();
    }
  }
  block += "]";
  write(block);
}

}  // namespace

SearchResult uqlResultToSearchResult(const utils::UqlSearchResultItem& item) {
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

Result<std::vector<SearchResult>> Search(const utils::SpecFiles& spec, const SearchFlags& flags) {
  KORVEL_TRY(utils::PreCommandSetup(flags));
  std::vector<SearchResult> results;
  auto keepPath = [&results](utils::UqlSearchResultItem&& item) {
    results.push_back(uqlResultToSearchResult(item));
  };
  for (const utils::Files& entry : spec.Files) {
    Result<void> found = utils::SearchSpecEntry(entry, flags, keepPath);
    if (!found) return found.error();
  }
  return results;
}

}  // namespace korvel::stavora::commands
