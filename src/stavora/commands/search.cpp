#include "stavora/commands/search.hpp"

#include "stavora/utils/serveraccess.hpp"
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

}  // namespace

std::vector<SearchResult> uqlResultToSearchResult(
    const std::vector<utils::UqlSearchResultItem>& items) {
  std::vector<SearchResult> results;
  results.reserve(items.size());
  for (const utils::UqlSearchResultItem& item : items) {
    results.push_back({item.Path == "." ? item.Repo + "/" + item.Name
                                        : item.Repo + "/" + item.Path + "/" + item.Name});
  }
  return results;
}

std::string SearchResultsToJson(const std::vector<SearchResult>& results) {
  if (results.empty()) return "[]";
  std::string out = "[\n";
  size_t estimate = 0;
  for (const SearchResult& r : results) estimate += r.Path.size() + 24;
  out.reserve(estimate + 4);
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i].Path.empty()) {
      out += "  {}";
    } else {
      out += "  {\n    \"path\": ";
      AppendJsonString(out, results[i].Path);
      out += "\n  }";
    }
    out += i + 1 < results.size() ? ",\n" : "\n";
  }
  out += "]";
  return out;
}

Result<std::vector<SearchResult>> Search(const utils::SpecFiles& spec, const SearchFlags& flags) {
  utils::PreCommandSetup(flags);
  std::vector<utils::UqlSearchResultItem> items;
  for (const utils::Files& entry : spec.Files) {
    Result<std::vector<utils::UqlSearchResultItem>> found = utils::SearchSpecEntry(entry, flags);
    if (!found) return found.error();
    if (items.empty()) {
      items = std::move(*found);
    } else {
      items.insert(items.end(), std::make_move_iterator(found->begin()),
                   std::make_move_iterator(found->end()));
    }
  }
  return uqlResultToSearchResult(items);
}

}  // namespace korvel::stavora::commands
