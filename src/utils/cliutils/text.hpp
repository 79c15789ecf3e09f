// Small text helpers: booleans from options and the environment, JSON text
// built by hand for request bodies and printed results, and the home folder.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cli/cli.hpp"
#include "platform/result.hpp"

namespace korvel::cliutils {

// The option's text parsed as StringToBool does when it was given (text that
// is no boolean counts as false, silently), else defaultValue.
bool GetBoolFlagValue(const cli::Context& context, std::string_view name, bool defaultValue);

// defaultValue for the empty text; else "1", "t", "T", "TRUE", "true", "True"
// and "0", "f", "F", "FALSE", "false", "False". Other text is reported and fails.
Result<bool> StringToBool(std::string_view text, bool defaultValue);

// The environment variable as a boolean: defaultValue when unset or empty; a
// value that does not parse is reported with the variable's name and fails.
Result<bool> GetBoolEnvValue(const std::string& name, bool defaultValue);
// GetBoolEnvValue for a caller that reports the failure itself: nothing is
// logged, and the failure's one message names the variable and the value.
Result<bool> ReadBoolEnvValue(const std::string& name, bool defaultValue);

// content re-indented with two spaces per level; content itself when it is
// not valid JSON or nested more than 128 levels deep. Numbers and escapes are
// kept exactly as written.
std::string IndentJson(std::string_view content);

// "a,b,c" becomes ["a","b","c"] (pieces are not trimmed; quotes, backslashes
// and control characters are escaped); the empty text gives the empty text.
std::string BuildListString(std::string_view text);

// One value of a JSON object built by MapToJson: a string, or a list of
// strings given as comma-separated text.
class JsonValue {
 public:
  // A JSON string value.
  static JsonValue Text(std::string text) { return JsonValue(false, std::move(text)); }
  // A JSON array of the comma-separated pieces (BuildListString).
  static JsonValue List(std::string commaSeparated) {
    return JsonValue(true, std::move(commaSeparated));
  }
  // Empty values are left out of the object.
  bool empty() const { return text_.empty(); }
  // The value in JSON form.
  std::string Encode() const;

 private:
  JsonValue(bool list, std::string text) : list_(list), text_(std::move(text)) {}
  bool list_;
  std::string text_;
};

// Entries of a hand-built object, in the order they are written.
using JsonEntries = std::vector<std::pair<std::string, JsonValue>>;

// {"key": value,"key2": value2} of the non-empty entries, in order; the
// empty text when every value is empty.
std::string MapToJson(const JsonEntries& entries);

// text without any of the characters in chars.
std::string StripChars(std::string_view text, std::string_view chars);

// Copies every entry of source into destination, replacing equal keys.
void MergeMaps(const std::map<std::string, std::string>& source,
               std::map<std::string, std::string>& destination);

// The number of true values.
int SumTrueValues(const std::vector<bool>& values);

// "~rest" becomes the home directory (ioutils::GetHomeDir: HOME, else the
// user database, as a shell expands "~") + "rest", so "~/x" is "<home>/x"; a
// lone "~" and paths not starting with "~" are returned unchanged.
std::string ReplaceTildeWithUserHome(const std::string& path);

// Encoded JSON with <, > and & written as \u escapes, the way HTML-safe JSON
// writers do (outside string values those characters cannot occur); with
// lineSeparators also U+2028 and U+2029, which end lines in some readers.
std::string HtmlSafeJson(std::string_view encoded, bool lineSeparators);

// text as a quoted JSON string: quotes, backslashes and control characters
// escaped, everything else (UTF-8 included) kept as it is.
std::string QuoteJsonString(std::string_view text);

// text in at most about limit characters (cut short with "..."), every byte
// outside printable ASCII written as \xNN, so that a message never carries
// raw answer bytes (invalid UTF-8, controls) or pages of them to the terminal.
std::string Printable(std::string_view text, size_t limit);

// Whether the line breaks of a server's text are kept or escaped.
enum class LineBreaks { kEscaped, kKept };

// The most of a server's text ServerText shows.
inline constexpr size_t kMaxServerTextBytes = 1024;

// A server's text made safe to show in a line: every control character (C0
// with ESC, DEL, and C1 whether written as UTF-8 or as one raw byte such as
// 0x9B) and every byte that is not part of valid UTF-8 written as \xNN;
// valid UTF-8 kept. Text beyond kMaxServerTextBytes is cut, never inside a
// character, and the cut is noted with the full size. With LineBreaks::kKept
// "\n" stays, for text laid out in lines (indented JSON).
std::string ServerText(std::string_view text, LineBreaks breaks = LineBreaks::kEscaped);

// Whether text is valid UTF-8 (no overlong forms, surrogates or code points
// beyond U+10FFFF).
bool IsValidUtf8(std::string_view text);

// body when it is valid UTF-8; otherwise the reported failure "Failed to
// execute request. " and the documentation hint: a body built by hand from
// typed values must be valid JSON, and JSON text is UTF-8.
Result<std::string> EncodedBody(std::string body);

}  // namespace korvel::cliutils
