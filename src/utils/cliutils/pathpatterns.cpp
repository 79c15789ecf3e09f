/*
 * Turns a user's file pattern into a folder to list, an expression to match and a filled-in target
 * path. PrepareLocalPathForUpload builds the expression through PathToRegExp unless the user
 * already wrote one, and ReformatRegexp later matches a source against an expression and passes
 * its groups to FillPlaceholders. The functions share no state and work on the text alone, apart
 * from looking up the home directory.
 */
#include "utils/cliutils/pathpatterns.hpp"

#include <string_view>
#include <vector>

#include "platform/regex/regex.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/ioutils/fileutils.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::cliutils {

using strings::ReplaceAll;
using strings::Split;

namespace {

// Whether text holds a placeholder: "{", a group number from 1 up written
// without leading zeros, "}".
bool HasPlaceholder(std::string_view text) {
  for (size_t open = text.find('{'); open != std::string_view::npos;
       open = text.find('{', open + 1)) {
    size_t i = open + 1;
    // "{0}", "{01}" and "{}" are passed over here; the search goes on from the next "{", so "{{1}"
    // still counts.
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
    root += piece == "~" ? ioutils::GetHomeDir() : piece;
    first = false;
  }
  if (pieces[0].empty() && pieces.size() > 1) root.insert(root.begin(), separator);
  if (root.empty()) root = ".";
  return root;
}

std::string PrepareLocalPathForUpload(const std::string& localPath, bool useRegExp) {
  // Handled first, because removing the prefix would leave nothing and PathToRegExp would then
  // give "^$", which matches no file name.
  if (localPath == "./" || localPath == ".\\") return "^.*$";
  std::string rest = localPath;
  if (rest.rfind("./", 0) == 0 || rest.rfind(".\\", 0) == 0) rest.erase(0, 2);
  if (useRegExp) return rest;
  return PathToRegExp(rest);
}

std::string PathToRegExp(const std::string& localPath) {
  // Dots are escaped before stars, since the text put in for a star holds a dot itself: "*.jar"
  // becomes ".*\.jar".
  std::string expression = ReplaceAll(ReplaceAll(localPath, ".", "\\."), "*", ".*");
  if (!expression.empty() && (expression.back() == '/' || expression.back() == '\\')) {
    expression += ".*";
  }
  return "^" + expression + "$";
}

std::string FillPlaceholders(std::string target, const regex::Groups& groups) {
  // The braces are part of what is replaced, so filling "{1}" leaves "{10}" alone. Numbers beyond
  // the last group stay in the target as written.
  for (size_t i = 1; i < groups.size(); ++i) {
    const std::string value = ReplaceAll(groups[i].value_or(""), "\\", "/");
    target = ReplaceAll(target, "{" + std::to_string(i) + "}", value);
  }
  return target;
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
  return FillPlaceholders(target, *groups);
}

std::string TrimPath(const std::string& path) {
  std::string out = ReplaceAll(path, "\\", "/");
  out = ReplaceAll(out, "//", "/");
  // The two removals repeat until nothing is left to remove: one pass alone
  // can join pieces into a new "../" ("...././//a" gives "../a").
  for (;;) {
    // "../" goes before "./", or "../a" would turn into ".a". Each pass that changes something
    // shortens the text, so the loop ends.
    std::string next = ReplaceAll(ReplaceAll(out, "../", ""), "./", "");
    if (next == out) return out;
    out = std::move(next);
  }
}

}  // namespace korvel::cliutils
