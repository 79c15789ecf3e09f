#include "utils/cliutils/pathpatterns.hpp"

#include <string_view>
#include <vector>

#include "platform/regex/regex.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::cliutils {

namespace {

// Every occurrence of from replaced by to, in one left-to-right pass.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (;;) {
    size_t hit = text.find(from, start);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(start, hit - start)).append(to);
    start = hit + from.size();
  }
  out.append(text.substr(start));
  return out;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t hit = text.find(separator, start);
    pieces.push_back(text.substr(start, hit == std::string::npos ? hit : hit - start));
    if (hit == std::string::npos) break;
    start = hit + 1;
  }
  return pieces;
}

// Whether text holds a placeholder: "{", a group number from 1 up written
// without leading zeros, "}".
bool HasPlaceholder(std::string_view text) {
  for (size_t open = text.find('{'); open != std::string_view::npos;
       open = text.find('{', open + 1)) {
    size_t i = open + 1;
    if (i >= text.size() || text[i] < '1' || text[i] > '9') continue;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i < text.size() && text[i] == '}') return true;
  }
  return false;
}

}  // namespace

std::string GetRootPathForUpload(const std::string& path, bool useRegExp) {
  char separator = '/';
  std::vector<std::string> pieces = Split(path, separator);
  if (pieces.size() == 1) {
    separator = '\\';
    pieces = Split(path, separator);
  }
  std::string root;
  bool first = true;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    if (useRegExp ? piece.find('(') != std::string::npos : piece.find('*') != std::string::npos) {
      break;
    }
    if (!first) root.push_back(separator);
    root += piece == "~" ? GetUserHomeDir() : piece;
    first = false;
  }
  if (pieces[0].empty() && pieces.size() > 1) root.insert(root.begin(), separator);
  if (root.empty()) root = ".";
  return root;
}

std::string PrepareLocalPathForUpload(const std::string& localPath, bool useRegExp) {
  if (localPath == "./" || localPath == ".\\") return "^.*$";
  std::string rest = localPath;
  if (rest.rfind("./", 0) == 0 || rest.rfind(".\\", 0) == 0) rest.erase(0, 2);
  if (useRegExp) return rest;
  return PathToRegExp(rest);
}

std::string PathToRegExp(const std::string& localPath) {
  std::string expression = ReplaceAll(ReplaceAll(localPath, ".", "\\."), "*", ".*");
  if (!expression.empty() && (expression.back() == '/' || expression.back() == '\\')) {
    expression += ".*";
  }
  return "^" + expression + "$";
}

Result<std::string> ReformatRegexp(const std::string& regexpText, const std::string& source,
                                   const std::string& target) {
  // Nothing to fill: the pattern need not even be a valid expression (a
  // file named "c++ lib.jar" is still a name to download).
  if (!HasPlaceholder(target)) return target;
  auto re = regex::Regexp::Compile(regexpText);
  if (!re) return CheckError(re.error());
  auto groups = re->FindSubmatch(source);
  if (!groups) return target;
  std::string result = target;
  for (size_t i = 1; i < groups->size(); ++i) {
    std::string value = ReplaceAll((*groups)[i].value_or(""), "\\", "/");
    result = ReplaceAll(result, "{" + std::to_string(i) + "}", value);
  }
  return result;
}

std::string TrimPath(const std::string& path) {
  std::string out = ReplaceAll(path, "\\", "/");
  out = ReplaceAll(out, "//", "/");
  // The two removals repeat until nothing is left to remove: one pass alone
  // can join pieces into a new "../" ("...././//a" gives "../a").
  for (;;) {
    std::string next = ReplaceAll(ReplaceAll(out, "../", ""), "./", "");
    if (next == out) return out;
    out = std::move(next);
  }
}

}  // namespace korvel::cliutils
