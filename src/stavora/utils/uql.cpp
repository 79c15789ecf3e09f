#include "stavora/utils/uql.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "stavora/utils/names.hpp"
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
    auto kv = SplitProp(props.substr(start, semi == std::string::npos ? semi : semi - start));
    if (!kv) return kv.error();
    clause += "\"@" + EscapeJsonString(kv->first) + "\": {\"$match\" : \"" +
              EscapeJsonString(kv->second) + "\"},";
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return clause;
}

// Reads a query answer as a stream of events, straight into items, so that
// a large answer is never held twice.
class AnswerReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  UqlSearchResult result;
  std::string failure;

  bool null() override { return Scalar(Kind::Null); }
  bool boolean(bool) override { return Scalar(Kind::Bool); }
  bool number_integer(number_integer_t value) override {
    integer_ = value;
    return Scalar(Kind::Integer);
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (value > static_cast<number_unsigned_t>(INT64_MAX)) return Scalar(Kind::Float);
    integer_ = static_cast<int64_t>(value);
    return Scalar(Kind::Integer);
  }
  bool number_float(number_float_t, const string_t&) override { return Scalar(Kind::Float); }
  bool string(string_t& value) override {
    string_ = &value;
    return Scalar(Kind::String);
  }
  bool binary(binary_t&) override { return Scalar(Kind::Bool); }

  bool start_object(std::size_t) override { return Open(true); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool key(string_t& name) override {
    if (skip_ > 0) return true;
    if (depth_ == 1) {
      pendingResults_ = EqualsIgnoreCase(name, "results");
    } else if (depth_ == 3) {
      field_ = FieldOf(name);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    if (size_t close = what.find("] ");
        what.rfind("[json.", 0) == 0 && close != std::string::npos) {
      what = what.substr(close + 2);
    }
    failure = what;
    return false;
  }

 private:
  enum class Kind { Null, Bool, Integer, Float, String };
  enum class Field { None, Repo, Path, Name, Md5, Sha1, Size };

  static Field FieldOf(std::string_view name) {
    if (EqualsIgnoreCase(name, "repo")) return Field::Repo;
    if (EqualsIgnoreCase(name, "path")) return Field::Path;
    if (EqualsIgnoreCase(name, "name")) return Field::Name;
    if (EqualsIgnoreCase(name, "actual_md5")) return Field::Md5;
    if (EqualsIgnoreCase(name, "actual_sha1")) return Field::Sha1;
    if (EqualsIgnoreCase(name, "size")) return Field::Size;
    return Field::None;
  }
  static const char* FieldName(Field field) {
    switch (field) {
      case Field::Repo:
        return "repo";
      case Field::Path:
        return "path";
      case Field::Name:
        return "name";
      case Field::Md5:
        return "actual_md5";
      case Field::Sha1:
        return "actual_sha1";
      default:
        return "size";
    }
  }

  bool Fail(std::string why) {
    failure = "Malformed search answer: " + std::move(why);
    return false;
  }

  // A value that is not a container, at the current position.
  bool Scalar(Kind kind) {
    if (skip_ > 0) return true;
    if (depth_ == 0) {
      if (kind == Kind::Null) return true;
      return Fail("expected an object");
    }
    if (depth_ == 1) {
      if (!pendingResults_) return true;
      pendingResults_ = false;
      if (kind == Kind::Null) {
        result.HasResults = false;
        result.Results.clear();
        return true;
      }
      return Fail("\"results\" is not an array");
    }
    if (depth_ == 2) return Fail("an entry of \"results\" is not an object");
    // depth 3: a member of an item.
    if (field_ == Field::None || kind == Kind::Null) return true;
    UqlSearchResultItem& item = result.Results.back();
    if (field_ == Field::Size) {
      if (kind != Kind::Integer) return Fail("\"size\" is not a whole number");
      item.Size = integer_;
      return true;
    }
    if (kind != Kind::String) {
      return Fail(std::string("\"") + FieldName(field_) + "\" is not a string");
    }
    std::string* target = field_ == Field::Repo   ? &item.Repo
                          : field_ == Field::Path ? &item.Path
                          : field_ == Field::Name ? &item.Name
                          : field_ == Field::Md5  ? &item.Actual_Md5
                                                  : &item.Actual_Sha1;
    *target = std::move(*string_);
    return true;
  }

  bool Open(bool isObject) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (depth_ == 0) {
      if (!isObject) return Fail("expected an object");
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) {
      if (!pendingResults_) {
        skip_ = 1;
        return true;
      }
      pendingResults_ = false;
      if (isObject) return Fail("\"results\" is not an array");
      result.HasResults = true;
      result.Results.clear();
      depth_ = 2;
      return true;
    }
    if (depth_ == 2) {
      if (!isObject) return Fail("an entry of \"results\" is not an object");
      result.Results.emplace_back();
      field_ = Field::None;
      depth_ = 3;
      return true;
    }
    if (field_ != Field::None) {
      return Fail(std::string("\"") + FieldName(field_) + "\" is not a " +
                  (field_ == Field::Size ? "whole number" : "string"));
    }
    skip_ = 1;
    return true;
  }

  bool Close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    --depth_;
    if (depth_ != 2) return true;
    field_ = Field::None;
    // An item names a file of a repository: without either, its path would
    // be a folder or the whole repository, which a delete would remove.
    const UqlSearchResultItem& item = result.Results.back();
    if (item.Repo.empty()) return Fail("an entry of \"results\" has no \"repo\"");
    if (item.Name.empty()) return Fail("an entry of \"results\" has no \"name\"");
    return true;
  }

  int depth_ = 0;  // 1: top object, 2: results array, 3: an item
  int skip_ = 0;   // nesting inside a value that is ignored
  bool pendingResults_ = false;
  Field field_ = Field::None;
  int64_t integer_ = 0;
  std::string* string_ = nullptr;
};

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
  if (Path == ".") return Repo + "/" + Name;
  std::string url = Repo;
  for (const std::string* part : {&Path, &Name}) {
    if (part->empty()) continue;
    if (!url.empty()) url += '/';
    url += *part;
  }
  return url;
}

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
  Result<std::string> propsClause = BuildPropsQuery(props);
  if (!propsClause) return propsClause.error();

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

Result<UqlSearchResult> ParseUqlSearchResponse(std::string_view body) {
  AnswerReader reader;
  bool ok = nlohmann::json::sax_parse(body.begin(), body.end(), &reader);
  if (!ok) return Error(reader.failure.empty() ? "Malformed search answer" : reader.failure);
  return std::move(reader.result);
}

}  // namespace korvel::stavora::utils
