/*
 * Turns a repository pattern, a recursion flag and required properties into the text of one search
 * query. BuildUqlSearchQuery splits the pattern into repository and path, lets CreatePathFilePairs
 * expand the path into folder and name alternatives, and joins these under "$or" after the
 * property conditions. Pattern and property text passes through EscapeJsonString on its way in,
 * while return fields must come already quoted. Nothing is kept between calls except the constant
 * field list.
 */
#include "stavora/utils/uql.hpp"

#include <algorithm>

#include "stavora/utils/serveraccess.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::stavora::utils {

namespace {

// Splits a pattern into repository and path pattern: a bare repository
// means all of it, a trailing "/" everything below, and the parentheses of
// placeholder groups play no part in a query.
std::pair<std::string, std::string> PrepareSearchPattern(std::string pattern) {
  if (pattern.find('/') == std::string::npos) pattern += '/';
  if (pattern.back() == '/') pattern += '*';
  std::erase_if(pattern, [](char c) { return c == '(' || c == ')'; });
  size_t slash = pattern.find('/');
  return {pattern.substr(0, slash), pattern.substr(slash + 1)};
}

Result<std::string> BuildPropsQuery(const std::string& props) {
  std::string clause;
  if (props.empty()) return clause;
  size_t start = 0;
  while (true) {
    size_t semi = props.find(';', start);
    KORVEL_TRY_ASSIGN(
        kv, SplitProp(props.substr(start, semi == std::string::npos ? semi : semi - start)));
    // The condition ends in a comma because the caller puts "$or" right behind the clause; with no
    // properties the empty clause then needs no special case.
    clause += "\"@" + EscapeJsonString(kv->first) + "\": {\"$match\" : \"" +
              EscapeJsonString(kv->second) + "\"},";
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return clause;
}

}  // namespace

std::string JoinReturnFields(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& field : fields) {
    if (!out.empty()) out += ',';
    out += field;
  }
  return out;
}

std::string EscapeJsonString(std::string_view text) {
  std::string quoted = cliutils::QuoteJsonString(text);
  return quoted.substr(1, quoted.size() - 2);
}

std::string UqlSearchResultItem::GetFullUrl() const {
  // Without this case an item in the root would read repo/./name.
  if (Path == ".") return Repo + "/" + Name;
  std::string url = Repo;
  for (const std::string* part : {&Path, &Name}) {
    if (part->empty()) continue;
    if (!url.empty()) url += '/';
    url += *part;
  }
  return url;
}

// AnswerReader takes in just these six names and fails an item without a repo or name, so a change
// here needs a matching one there.
const std::vector<std::string>& DefaultReturnFields() {
  static const std::vector<std::string> fields = {"\"name\"",       "\"repo\"",        "\"path\"",
                                                  "\"actual_md5\"", "\"actual_sha1\"", "\"size\""};
  return fields;
}

std::vector<PathFilePair> CreatePathFilePairs(const std::string& pathPattern, bool recursive) {
  if (pathPattern == "*") return {{recursive ? "*" : ".", "*"}};
  std::vector<PathFilePair> pairs;
  size_t slash = pathPattern.rfind('/');
  std::string dir;
  std::string name;
  if (slash == std::string::npos) {
    name = pathPattern;
    pairs.push_back({".", name});
  } else {
    dir = pathPattern.substr(0, slash);
    name = pathPattern.substr(slash + 1);
    pairs.push_back({dir, name});
  }
  if (!recursive) return pairs;
  if (name == "*") {
    pairs.push_back({dir + "/*", "*"});
    return pairs;
  }
  // Sections of the name between its stars: s0 * s1 * ... * sn.
  std::vector<std::string> sections;
  size_t start = 0;
  while (true) {
    size_t star = name.find('*', start);
    sections.push_back(name.substr(start, star == std::string::npos ? star : star - start));
    if (star == std::string::npos) break;
    start = star + 1;
  }
  const std::string prefix = dir.empty() ? "" : dir + "/";
  // When recursive, a star may also stand for text that spans folders, so each star in turn
  // becomes the place where path and name part, and is kept on both sides. For a/b*c the pair {a,
  // b*c} is already there and this loop adds {a/b*, *c}; a name without a star adds nothing.
  for (size_t k = 0; k + 1 < sections.size(); ++k) {
    std::string path = prefix;
    for (size_t i = 0; i <= k; ++i) path += sections[i] + "*";
    std::string file;
    for (size_t i = k + 1; i < sections.size(); ++i) file += "*" + sections[i];
    pairs.push_back({path, file.empty() ? "*" : file});
  }
  return pairs;
}

Result<std::string> BuildUqlSearchQuery(const std::string& pattern, bool recursive,
                                        const std::string& props,
                                        const std::vector<std::string>& returnFields) {
  auto [repo, pathPattern] = PrepareSearchPattern(pattern);
  std::vector<PathFilePair> pairs = CreatePathFilePairs(pathPattern, recursive);
  KORVEL_TRY_ASSIGN(propsClause, BuildPropsQuery(props));

  std::string query =
      "items.find({\"repo\": \"" + EscapeJsonString(repo) + "\"," + *propsClause + "\"$or\": [";
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) query += ',';
    query += "{\"$and\": [{\"path\": {\"$match\":\"" + EscapeJsonString(pairs[i].path) +
             "\"},\"name\":{\"$match\":\"" + EscapeJsonString(pairs[i].file) + "\"}}]}";
  }
  query += "]}).include(" + JoinReturnFields(returnFields) + ")";
  return query;
}

}  // namespace korvel::stavora::utils
