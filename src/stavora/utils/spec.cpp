#include "stavora/utils/spec.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "stavora/utils/serveraccess.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/ioutils/fileutils.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::stavora::utils {

namespace {

using nlohmann::json;

// A walker over JSON text that is already known to be valid: it finds the
// raw text of values, which the "uql" member needs, while nlohmann reads
// the leaf values.
class RawJson {
 public:
  explicit RawJson(std::string_view text) : text_(text) {}

  // One member of an object: its decoded name and the raw text of its value.
  struct Member {
    std::string name;
    std::string_view value;
  };

  // The members of the object whose raw text is obj, in order.
  static std::vector<Member> Members(std::string_view obj) {
    std::vector<Member> members;
    RawJson r(obj);
    r.SkipSpace();
    if (r.Peek() != '{') return members;
    ++r.pos_;
    while (true) {
      r.SkipSpace();
      if (r.Peek() == '}' || r.AtEnd()) break;
      size_t keyStart = r.pos_;
      r.SkipString();
      std::string name = json::parse(obj.substr(keyStart, r.pos_ - keyStart)).get<std::string>();
      r.SkipSpace();
      ++r.pos_;  // ':'
      r.SkipSpace();
      size_t valueStart = r.pos_;
      r.SkipValue();
      members.push_back({std::move(name), obj.substr(valueStart, r.pos_ - valueStart)});
      r.SkipSpace();
      if (r.Peek() == ',') ++r.pos_;
    }
    return members;
  }

  // The raw texts of the elements of the array whose raw text is arr.
  static std::vector<std::string_view> Elements(std::string_view arr) {
    std::vector<std::string_view> elements;
    RawJson r(arr);
    r.SkipSpace();
    if (r.Peek() != '[') return elements;
    ++r.pos_;
    while (true) {
      r.SkipSpace();
      if (r.Peek() == ']' || r.AtEnd()) break;
      size_t start = r.pos_;
      r.SkipValue();
      elements.push_back(arr.substr(start, r.pos_ - start));
      r.SkipSpace();
      if (r.Peek() == ',') ++r.pos_;
    }
    return elements;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  void SkipSpace() {
    while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
                        text_[pos_] == '\r')) {
      ++pos_;
    }
  }
  void SkipString() {
    ++pos_;  // opening quote
    while (!AtEnd() && text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
    ++pos_;  // closing quote
  }
  void SkipValue() {
    char c = Peek();
    if (c == '"') {
      SkipString();
      return;
    }
    if (c == '{' || c == '[') {
      int depth = 0;
      while (!AtEnd()) {
        char d = text_[pos_];
        if (d == '"') {
          SkipString();
          continue;
        }
        ++pos_;
        if (d == '{' || d == '[') ++depth;
        if ((d == '}' || d == ']') && --depth == 0) return;
      }
      return;
    }
    while (!AtEnd() && text_[pos_] != ',' && text_[pos_] != '}' && text_[pos_] != ']' &&
           text_[pos_] != ' ' && text_[pos_] != '\t' && text_[pos_] != '\n' &&
           text_[pos_] != '\r') {
      ++pos_;
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

std::string TypeName(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "a number";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    case json::value_t::string:
      return "a string";
    default:
      return "null";
  }
}

Error Malformed(const std::string& what) { return Error("Malformed spec: " + what); }

// Reads one string member; null leaves the field empty.
std::optional<Error> ReadString(std::string_view raw, const std::string& where,
                                std::string& field) {
  json value = json::parse(raw);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) {
    return Malformed(where + " must be a string, not " + TypeName(value));
  }
  field = value.get<std::string>();
  return std::nullopt;
}

std::optional<Error> ReadEntry(std::string_view raw, size_t index, Files& entry) {
  const std::string at = "files[" + std::to_string(index) + "]";
  json value = json::parse(raw);
  if (value.is_null()) return std::nullopt;
  if (!value.is_object()) return Malformed(at + " must be an object, not " + TypeName(value));
  struct Field {
    std::string_view name;
    std::string* target;
  };
  const Field fields[] = {{"pattern", &entry.Pattern}, {"target", &entry.Target},
                          {"props", &entry.Props},     {"recursive", &entry.Recursive},
                          {"flat", &entry.Flat},       {"regexp", &entry.Regexp}};
  for (const RawJson::Member& member : RawJson::Members(raw)) {
    if (strings::EqualsIgnoreCase(member.name, "uql")) {
      if (json::parse(member.value).is_null()) continue;
      Result<void> read = entry.Uql.UnmarshalJSON(member.value);
      if (!read) return Malformed(at + ".uql: " + read.error().message);
      continue;
    }
    for (const Field& field : fields) {
      if (!strings::EqualsIgnoreCase(member.name, field.name)) continue;
      auto failed =
          ReadString(member.value, "\"" + std::string(field.name) + "\" of " + at, *field.target);
      if (failed) return failed;
    }
  }
  return std::nullopt;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

}  // namespace

Result<void> Uql::UnmarshalJSON(std::string_view raw) {
  json value;
  try {
    value = json::parse(raw);
  } catch (const json::exception& e) {
    return Error(std::string("not valid JSON: ") + e.what());
  }
  // Any member may hold the inner object: the reader below takes the first
  // one written, whatever the order of names.
  if (!value.is_object() ||
      std::none_of(value.begin(), value.end(), [](const json& m) { return m.is_object(); })) {
    return Error("expected an object holding the query object, such as {\"items.find\": {...}}");
  }
  // The opening brace of the inner object: the first one after the outer
  // brace that stands outside a string literal.
  size_t outer = raw.find('{');
  size_t inner = std::string_view::npos;
  bool inString = false;
  for (size_t i = outer + 1; i < raw.size(); ++i) {
    char c = raw[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{') {
      inner = i;
      break;
    }
  }
  size_t last = raw.rfind('}');
  if (inner == std::string_view::npos || last == std::string_view::npos || last <= inner) {
    return Error("expected an object holding the query object, such as {\"items.find\": {...}}");
  }
  // Everything from the inner brace up to the outer closing brace, without
  // the white space between tokens; string literals keep theirs.
  std::string kept;
  kept.reserve(last - inner);
  inString = false;
  for (size_t i = inner; i < last; ++i) {
    char c = raw[i];
    if (inString) {
      kept += c;
      if (c == '\\' && i + 1 < last) {
        kept += raw[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') inString = true;
    if (!IsSpace(c)) kept += c;
  }
  ItemsFind = std::move(kept);
  return Ok();
}

std::string Files::GetSpecType() const {
  if (!Pattern.empty()) return std::string(IsWildcardPattern(Pattern) ? kWildcard : kSimple);
  if (!Uql.ItemsFind.empty()) return std::string(kUql);
  return "";
}

Files SpecFiles::Get(size_t i) const { return i < Files.size() ? Files[i] : utils::Files{}; }

Result<SpecFiles> ParseSpec(std::string_view text) {
  SpecFiles spec;
  // The JSON reader skips a UTF-8 byte order mark; the walker over the raw
  // text must start after it too, or it finds no members at all.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    std::string what = e.what();
    // nlohmann prefixes its messages with an internal identifier in brackets.
    if (size_t close = what.find("] ");
        what.rfind("[json.", 0) == 0 && close != std::string::npos) {
      what = what.substr(close + 2);
    }
    return cliutils::CheckError(Error("Malformed spec: " + what));
  }
  if (doc.is_null()) return spec;
  if (!doc.is_object()) {
    return cliutils::CheckError(Malformed("the spec must be an object, not " + TypeName(doc)));
  }
  std::optional<std::string_view> filesRaw;
  for (const RawJson::Member& member : RawJson::Members(text)) {
    if (strings::EqualsIgnoreCase(member.name, "files")) filesRaw = member.value;
  }
  if (!filesRaw) return spec;
  json files = json::parse(*filesRaw);
  if (files.is_null()) return spec;
  if (!files.is_array()) {
    return cliutils::CheckError(Malformed("\"files\" must be an array, not " + TypeName(files)));
  }
  size_t index = 0;
  for (std::string_view raw : RawJson::Elements(*filesRaw)) {
    Files entry;
    if (auto failed = ReadEntry(raw, index, entry)) return cliutils::CheckError(*failed);
    spec.Files.push_back(std::move(entry));
    ++index;
  }
  return spec;
}

Result<SpecFiles> CreateSpecFromFile(const std::string& path) {
  KORVEL_TRY_ASSIGN(text, ioutils::ReadFile(path, static_cast<size_t>(kMaxSpecFileSize)));
  return ParseSpec(*text);
}

}  // namespace korvel::stavora::utils
