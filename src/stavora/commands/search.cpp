#include "stavora/commands/search.hpp"

#include "stavora/utils/serveraccess.hpp"

namespace korvel::stavora::commands {

namespace {

// Escapes a text for a JSON string the way the printed results need it:
// quote, backslash, controls, and the HTML-sensitive <, > and &.
void AppendJsonString(std::string& out, std::string_view text) {
  static const char* kHex = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      // U+2028 and U+2029 end lines in some readers of JSON.
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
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
