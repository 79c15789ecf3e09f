/*
 * Turns an items.find(...) query text into SQL and runs it, returning the rows as JSON. ParseUql
 * walks the text once: Arguments cuts out each argument list, ParseQueryJson reads it, and
 * Translator builds the WHERE text while appending the values to the query's params. Values travel
 * as bound parameters, and field names reach the SQL by way of Columns. The placeholders are plain
 * question marks, so params must keep the order in which they occur in the text; RunUql binds them
 * in that order and adds limit and offset last.
 */
#include "uql.hpp"

#include <map>
#include <nlohmann/json.hpp>

#include "httpx.hpp"
#include "util.hpp"

namespace sandbox {

using Json = nlohmann::ordered_json;

namespace {

constexpr int kMaxDepth = kMaxJsonDepth;
// Comparisons in one query; each binds at most two parameters, and the
// database takes a few ten thousand per statement.
constexpr size_t kMaxComparisons = 10000;

// Query field name -> column of the items table. Only these reach the SQL text.
const std::map<std::string, std::string>& Columns() {
  static const std::map<std::string, std::string> columns = {
      {"repo", "repo"},
      {"path", "path"},
      {"name", "name"},
      {"size", "size"},
      {"actual_md5", "md5"},
      {"actual_sha1", "sha1"},
      {"created", "created"},
      {"modified", "modified"},
      // Every item is a file (folders are implied by paths), so "type" is the constant 'file'.
      {"type", "'file'"},
  };
  return columns;
}

// The fields returned when the query has no include part.
const std::vector<std::string> kDefaultFields = {
    "repo", "path", "name", "size", "actual_md5", "actual_sha1", "created", "modified"};

[[noreturn]] void Fail(const std::string& why) {
  throw HttpError(400, "Failed to parse query: " + why);
}

// Serves one query, as comparisons_ runs over the whole of it. {"repo": "a", "size": {"$gt": 5}}
// becomes (repo = ? AND size > ?) with params "a" and 5.
class Translator {
 public:
  explicit Translator(std::vector<SqlValue>& params) : params_(params) {}

  std::string Object(const Json& obj, int depth) {
    if (depth > kMaxDepth) Fail("criteria nested too deeply");
    if (!obj.is_object()) Fail("criteria must be an object");
    std::vector<std::string> parts;
    for (const auto& [key, value] : obj.items()) {
      if (key == "$and" || key == "$or") {
        parts.push_back(Group(key, value, depth));
      } else if (StartsWith(key, "@")) {
        if (key.size() == 1) Fail("property name missing after \"@\"");
        parts.push_back(Field(key, value, true));
      } else if (Columns().contains(key)) {
        parts.push_back(Field(key, value, false));
      } else {
        Fail("unknown field \"" + key + "\"");
      }
    }
    // Members of one object must hold together. An empty object gives 1, which places no condition
    // on the items.
    return Join(parts, " AND ", "1");
  }

 private:
  std::string Group(const std::string& op, const Json& list, int depth) {
    std::vector<std::string> parts;
    auto add = [&](const Json& element) { parts.push_back(Object(element, depth + 1)); };
    if (list.is_array()) {
      for (const auto& element : list) add(element);
    } else if (list.is_object()) {
      // {"$or": {"a": 1, "b": 2}}: each member is one alternative.
      for (const auto& [k, v] : list.items()) add(Json{{k, v}});
    } else {
      Fail(op + " needs a list of criteria");
    }
    // An empty list gives the neutral value: 1 for $and, so it holds, and 0 for $or, so it matches
    // nothing.
    return Join(parts, op == "$and" ? " AND " : " OR ", op == "$and" ? "1" : "0");
  }

  // A bare value means $eq; an object lists operators that are joined with AND. On a property each
  // operator gets its own EXISTS, so if the key has several values, different values may satisfy
  // different operators.
  std::string Field(const std::string& key, const Json& value, bool property) {
    if (value.is_object()) {
      std::vector<std::string> parts;
      for (const auto& [op, operand] : value.items())
        parts.push_back(Compare(key, op, operand, property));
      if (parts.empty()) Fail("no operator for \"" + key + "\"");
      return Join(parts, " AND ", "1");
    }
    return Compare(key, "$eq", value, property);
  }

  // Size becomes an integer and compares as a number. The other fields and properties become text,
  // so true turns into "true" and 10 into "10", which sorts before "9". Null, lists and objects
  // are refused.
  SqlValue Operand(const std::string& key, const Json& v) {
    if (key == "size") {
      // Checked first, because a larger unsigned value would turn negative in the conversion to
      // int64_t below.
      if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
        Fail("size out of range");
      if (v.is_number_integer()) return v.get<int64_t>();
      if (v.is_number()) {
        // Only doubles inside the integer range convert; the bounds are exact powers of two.
        double d = v.get<double>();
        if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) Fail("size out of range");
        return static_cast<int64_t>(d);
      }
      if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        // Eighteen digits stay below the int64_t limit of about 9.2e18, so stoll can't overflow.
        // Signs and spaces are refused.
        if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) {
          Fail("size needs a number");
        }
        return static_cast<int64_t>(std::stoll(s));
      }
      Fail("size needs a number");
    }
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number() || v.is_boolean()) return v.dump();
    Fail("value of \"" + key + "\" must be a text or a number");
  }

  std::string Compare(const std::string& key, const std::string& op, const Json& operand,
                      bool property) {
    static const std::map<std::string, std::string> comparisons = {
        {"$eq", "="}, {"$ne", "<>"}, {"$gt", ">"}, {"$gte", ">="}, {"$lt", "<"}, {"$lte", "<="}};
    bool match = op == "$match" || op == "$nmatch";
    if (!match && !comparisons.contains(op)) Fail("unknown operator \"" + op + "\"");
    if (++comparisons_ > kMaxComparisons)
      Fail("more than " + std::to_string(kMaxComparisons) + " comparisons");
    SqlValue v = Operand(property ? std::string() : key, operand);
    // wildcard_match takes text, so a size operand goes back to digits: 42 becomes "42". A pattern
    // such as "4*" was already refused by Operand for size.
    if (match && !std::holds_alternative<std::string>(v)) v = std::to_string(std::get<int64_t>(v));
    if (property) {
      // A negative operator on a property holds for items without such a value.
      bool negative = op == "$ne" || op == "$nmatch";
      // The key goes in before the value because p.key = ? comes before the test. {"@qa": {"$ne":
      // "ok"}} gives NOT EXISTS with p.value = ? and params "qa" and "ok", so an item holding both
      // "ok" and "bad" under qa doesn't match.
      params_.emplace_back(std::in_place_type<std::string>, key.substr(1));
      params_.push_back(v);
      std::string test = match ? "wildcard_match(?, p.value)"
                               : "p.value " + comparisons.at(negative ? "$eq" : op) + " ?";
      return std::string(negative ? "NOT " : "") +
             "EXISTS (SELECT 1 FROM properties p WHERE p.item_id = items.id AND p.key = ? AND " +
             test + ")";
    }
    const std::string& column = Columns().at(key);
    params_.push_back(v);
    if (op == "$match") return "wildcard_match(?, " + column + ")";
    if (op == "$nmatch") return "NOT wildcard_match(?, " + column + ")";
    return column + " " + comparisons.at(op) + " ?";
  }

  static std::string Join(const std::vector<std::string>& parts, const std::string& sep,
                          const std::string& empty) {
    if (parts.empty()) return empty;
    return JoinRange(parts, 0, parts.size(), sep);
  }

  // Joins in halves, so that a long list of alternatives nests only as deep
  // as its logarithm in the SQL expression (whose depth the database limits).
  static std::string JoinRange(const std::vector<std::string>& parts, size_t from, size_t to,
                               const std::string& sep) {
    // The range must hold at least one part, which Join ensures; an empty one would never reach
    // this stop. 10,000 parts nest 14 deep, and the left half comes first, so placeholders keep
    // their order.
    if (to - from == 1) return parts[from];
    size_t mid = from + (to - from) / 2;
    return "(" + JoinRange(parts, from, mid, sep) + sep + JoinRange(parts, mid, to, sep) + ")";
  }

  std::vector<SqlValue>& params_;
  size_t comparisons_ = 0;
};

// Reads text from pos up to the ")" that closes the argument list opened just
// before pos, minding strings and nesting. pos ends after that ")".
std::string Arguments(const std::string& text, size_t& pos) {
  size_t start = pos;
  int depth = 0;
  bool inString = false;
  for (; pos < text.size(); ++pos) {
    char c = text[pos];
    if (inString) {
      if (c == '\\') {
        ++pos;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[' || c == '(') {
      // Bracket kinds are counted together; a mismatch such as {] passes here and fails in the
      // JSON parser.
      ++depth;
    } else if (c == '}' || c == ']' || c == ')') {
      if (depth == 0) {
        if (c != ')') Fail("unbalanced brackets");
        // The length is taken at the ")" before pos moves past it. From {"name": "a)b"}).limit(5)
        // this returns {"name": "a)b"} and leaves pos at the dot.
        return text.substr(start, pos++ - start);
      }
      --depth;
    }
  }
  Fail("missing \")\"");
}

void SkipSpace(const std::string& text, size_t& pos) {
  while (pos < text.size() &&
         (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
    ++pos;
}

Json ParseQueryJson(const std::string& text) {
  // Each level of $and / $or takes an object and a list, and a field's
  // operators one more object; the levels themselves are counted by the Translator.
  Json j = ParseJson(text, 2 * kMaxDepth + 2);
  if (j.is_discarded()) Fail("not valid JSON or nested too deeply: " + text.substr(0, 200));
  return j;
}

int64_t Count(const std::string& args) {
  Json j = ParseQueryJson(args);
  // An unsigned value above the int64_t range turns negative in get and is refused by the same
  // test. 5.0 isn't an integer here and fails too.
  if (!j.is_number_integer() || j.get<int64_t>() < 0) Fail("a count must be a whole number");
  return j.get<int64_t>();
}

}  // namespace

// After the criteria, the parts may come in any order and repeat: include adds up, while the last
// limit, offset or sort wins. items.find({"repo": "a"}).sort({"$desc": ["size"]}).limit(5) gives
// where "repo = ?", orderBy "size DESC, id" and limit 5.
UqlQuery ParseUql(const std::string& text) {
  if (text.size() > size_t{1024} * 1024) Fail("query too long");
  UqlQuery q;
  size_t pos = 0;
  SkipSpace(text, pos);
  const std::string head = "items.find(";
  if (text.compare(pos, head.size(), head) != 0) Fail("a query starts with items.find(");
  pos += head.size();
  std::string criteria = Arguments(text, pos);
  Json crit =
      ParseQueryJson(criteria.find_first_not_of(" \t\r\n") == std::string::npos ? "{}" : criteria);
  q.where = Translator(q.params).Object(crit, 0);
  bool included = false;
  while (true) {
    SkipSpace(text, pos);
    if (pos >= text.size()) break;
    if (text[pos] != '.') Fail("unexpected text after the criteria");
    size_t nameStart = ++pos;
    while (pos < text.size() && text[pos] >= 'a' && text[pos] <= 'z') ++pos;
    std::string name = text.substr(nameStart, pos - nameStart);
    if (pos >= text.size() || text[pos] != '(') Fail("expected \"(\" after ." + name);
    ++pos;
    std::string args = Arguments(text, pos);
    if (name == "include") {
      // The brackets turn the comma-separated arguments into one JSON list, which may be empty;
      // the default fields then apply.
      Json fields = ParseQueryJson("[" + args + "]");
      for (const auto& f : fields) {
        if (!f.is_string()) Fail("include takes field names");
        std::string field = f.get<std::string>();
        if (field == "*") {
          q.include.insert(q.include.end(), kDefaultFields.begin(), kDefaultFields.end());
        } else if (Columns().contains(field)) {
          q.include.push_back(field);
        } else {
          Fail("unknown field \"" + field + "\" in include");
        }
      }
      included = true;
    } else if (name == "limit") {
      q.limit = Count(args);
    } else if (name == "offset") {
      q.offset = Count(args);
    } else if (name == "sort") {
      Json s = ParseQueryJson(args);
      if (!s.is_object() || s.size() != 1)
        Fail("sort takes {\"$asc\": [...]} or {\"$desc\": [...]}");
      auto it = s.begin();
      if ((it.key() != "$asc" && it.key() != "$desc") || !it.value().is_array() ||
          it.value().empty()) {
        Fail("sort takes {\"$asc\": [...]} or {\"$desc\": [...]}");
      }
      std::string order;
      for (const auto& f : it.value()) {
        if (!f.is_string() || !Columns().contains(f.get<std::string>())) Fail("unknown sort field");
        order += (order.empty() ? "" : ", ") + Columns().at(f.get<std::string>()) +
                 (it.key() == "$asc" ? " ASC" : " DESC");
      }
      // The id breaks ties, so rows with equal sort values keep a fixed order and pages cut by
      // limit and offset don't overlap on unchanged data.
      q.orderBy = order + ", id";
    } else {
      Fail("unknown part ." + name);
    }
  }
  if (!included || q.include.empty()) q.include = kDefaultFields;
  return q;
}

// Takes no lock itself, so the caller must hold Db::Lock(). The column numbers in index follow the
// SELECT list and have to change along with it.
std::string RunUql(Db& db, const UqlQuery& q) {
  auto st =
      db.Prepare("SELECT repo, path, name, size, md5, sha1, created, modified FROM items WHERE " +
                 q.where + " ORDER BY " + q.orderBy + " LIMIT ? OFFSET ?");
  st->BindAll(q.params);
  // Limit and offset follow the criteria: with three params they are parameters 4 and 5. SQLite
  // reads a negative limit as no limit.
  st->Bind(static_cast<int>(q.params.size() + 1), q.limit);
  st->Bind(static_cast<int>(q.params.size() + 2), q.offset);
  static const std::map<std::string, int> index = {
      {"repo", 0},       {"path", 1},        {"name", 2},    {"size", 3},
      {"actual_md5", 4}, {"actual_sha1", 5}, {"created", 6}, {"modified", 7}};
  Json results = Json::array();
  while (st->Step()) {
    Json item = Json::object();
    for (const auto& field : q.include) {
      // "type" has no column in the SELECT, so index.at would throw for it.
      if (field == "type") {
        item[field] = "file";
        continue;
      }
      int col = index.at(field);
      if (field == "size") {
        item[field] = st->Int(col);
      } else {
        item[field] = st->Text(col);
      }
    }
    results.push_back(std::move(item));
  }
  int64_t n = static_cast<int64_t>(results.size());
  // total counts the rows returned here, not all matches: offset 20 with 5 rows gives end_pos 25
  // and total 5.
  Json range = {{"start_pos", q.offset}, {"end_pos", q.offset + n}, {"total", n}};
  if (q.limit >= 0) range["limit"] = q.limit;
  // Invalid UTF-8 in stored text is replaced; the default handler would make dump throw.
  return Json{{"results", results}, {"range", range}}.dump(-1, ' ', false,
                                                           Json::error_handler_t::replace);
}

}  // namespace sandbox
