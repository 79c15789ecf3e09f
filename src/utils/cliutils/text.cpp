/*
 * Converts text between the forms the commands need: booleans from flags and environment
 * variables, JSON built or re-laid, and foreign text made fit for a terminal. The JSON builders
 * rest on QuoteJsonString, through BuildListString for lists, while ServerText and IsValidUtf8
 * both walk text with Utf8Length. The functions keep no state between calls. Bad input is either
 * handed back or shown in a visible form, or becomes an error result, depending on the function.
 */
#include "utils/cliutils/text.hpp"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "utils/cliutils/constants.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/jsonindent.hpp"
#include "utils/ioutils/fileutils.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::cliutils {

namespace {

// c as the four characters \xNN.
void AppendHexEscape(std::string& out, unsigned char c) {
  // Taking c as unsigned keeps both halves within 0 to 15, also for bytes from 0x80 up: 0x1B gives
  // "\x1B".
  static const char digits[] = "0123456789ABCDEF";
  out += "\\x";
  out += digits[c >> 4];
  out += digits[c & 0xf];
}

Error BoolSyntaxError(std::string_view text) {
  return Error("'" + std::string(text) + "' is not a boolean value: use true or false");
}

// The length of the valid UTF-8 sequence starting at text[i]; 0 when the
// byte there starts none (a stray continuation byte, an overlong form, a
// surrogate, a code point beyond U+10FFFF, or a sequence cut short).
size_t Utf8Length(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return 1;
  // The sequence's length, the bits of the lead byte and the least code
  // point it may carry, by the lead byte's form.
  struct Form {
    unsigned char mask, bits;
    size_t length;
    uint32_t least;
  };
  // The masks tell the three lead forms apart, so at most one matches; a stray continuation byte
  // matches none and falls through to 0.
  static constexpr Form kForms[] = {
      {0xe0, 0xc0, 2, 0x80}, {0xf0, 0xe0, 3, 0x800}, {0xf8, 0xf0, 4, 0x10000}};
  for (const Form& form : kForms) {
    if ((lead & form.mask) != form.bits) continue;
    // Checked before the loop, which reads up to form.length bytes without looking at the end
    // again.
    if (text.size() - i < form.length) return 0;
    uint32_t code = lead & static_cast<unsigned char>(~form.mask);
    for (size_t k = 1; k < form.length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return 0;
      // Each continuation byte adds six bits. For E2 82 AC the code goes 0x2, 0x82, 0x20AC, which
      // is above the least value 0x800, so the length is 3.
      code = (code << 6) | (next & 0x3fU);
    }
    // The least value rejects overlong forms: C0 80 decodes to 0, below 0x80.
    const bool valid = code >= form.least && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff);
    return valid ? form.length : 0;
  }
  return 0;
}

// Whether the valid sequence at text[i] is a control character: C0 (ESC
// included), DEL, or C1 (U+0080 to U+009F, two bytes in UTF-8).
bool IsControl(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7f) return true;
  // Reading text[i + 1] relies on the sequence being valid, so callers must have had a nonzero
  // Utf8Length first.
  return c == 0xc2 && (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80;
}

}  // namespace

bool GetBoolFlagValue(const cli::Context& context, std::string_view name, bool defaultValue) {
  if (!context.IsSet(name)) return defaultValue;
  // A flag that was set to something unreadable counts as false, not as defaultValue.
  return cli::ParseBool(context.String(name)).value_or(false);
}

Result<bool> StringToBool(std::string_view text, bool defaultValue) {
  if (text.empty()) return defaultValue;
  if (auto value = cli::ParseBool(text)) return *value;
  return CheckError(BoolSyntaxError(text));
}

Result<bool> GetBoolEnvValue(const std::string& name, bool defaultValue) {
  const char* value = std::getenv(name.c_str());
  // A variable set to nothing counts as unset, so the default applies rather than an error.
  if (value == nullptr || *value == '\0') return defaultValue;
  if (auto parsed = cli::ParseBool(value)) return *parsed;
  return CheckErrorWithMessage(BoolSyntaxError(value), "can't parse environment variable " + name);
}

// Reads values as GetBoolEnvValue does, but returns the error directly instead of passing it
// through CheckErrorWithMessage.
Result<bool> ReadBoolEnvValue(const std::string& name, bool defaultValue) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || *value == '\0') return defaultValue;
  if (auto parsed = cli::ParseBool(value)) return *parsed;
  return Error("can't parse environment variable " + name + ": " + BoolSyntaxError(value).message);
}

std::string IndentJson(std::string_view content) {
  // The JSON reader takes a NUL byte for the end of the input; JSON text
  // cannot hold one, so such content is not JSON.
  if (content.find('\0') != std::string_view::npos ||
      !nlohmann::json::accept(content.begin(), content.end())) {
    return std::string(content);
  }
  std::string out;
  out.reserve(content.size() * 2);
  JsonIndenter indenter;
  // Feed stops early when the nesting passes kMaxIndentDepth; the half-built text is then dropped
  // and the content returned unchanged.
  if (indenter.Feed(content, out) < content.size()) return std::string(content);
  return out;
}

std::string HtmlSafeJson(std::string_view encoded, bool lineSeparators) {
  std::string out;
  out.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (lineSeparators && (encoded.compare(i, 3, "\xE2\x80\xA8") == 0 ||
                                  encoded.compare(i, 3, "\xE2\x80\xA9") == 0)) {
      out += encoded[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Two here and one from the loop step over all three bytes of the separator.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string QuoteJsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 0xf]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string BuildListString(std::string_view text) {
  if (text.empty()) return {};
  std::string out = "[";
  for (const std::string& piece : strings::Split(text, ',')) {
    // A quoted piece has at least two bytes, so a size above 1 means one was already written and a
    // comma is due.
    if (out.size() > 1) out.push_back(',');
    out += QuoteJsonString(piece);
  }
  out.push_back(']');
  return out;
}

std::string JsonValue::Encode() const {
  return list_ ? BuildListString(text_) : QuoteJsonString(text_);
}

std::string MapToJson(const JsonEntries& entries) {
  std::string body;
  for (const auto& [key, value] : entries) {
    // Skipped entries leave no comma behind, since commas depend on body and not on the position.
    // When all are skipped the result is empty text, not "{}".
    if (value.empty()) continue;
    if (!body.empty()) body.push_back(',');
    body += QuoteJsonString(key);
    body += ": ";
    body += value.Encode();
  }
  if (body.empty()) return {};
  return "{" + body + "}";
}

std::string StripChars(std::string_view text, std::string_view chars) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (chars.find(c) == std::string_view::npos) out.push_back(c);
  }
  return out;
}

void MergeMaps(const std::map<std::string, std::string>& source,
               std::map<std::string, std::string>& destination) {
  // On a key held by both maps, the value from source wins.
  for (const auto& [key, value] : source) destination[key] = value;
}

int SumTrueValues(const std::vector<bool>& values) {
  int count = 0;
  for (bool value : values) count += value ? 1 : 0;
  return count;
}

std::string ReplaceTildeWithUserHome(const std::string& path) {
  // A lone "~" is returned as it is, since the size test asks for something after it.
  if (path.size() > 1 && path[0] == '~') return ioutils::GetHomeDir() + path.substr(1);
  return path;
}

std::string Printable(std::string_view text, size_t limit) {
  std::string out;
  size_t used = 0;
  // The limit is tested before each byte, so a last escape may pass it by up to three characters,
  // and the "..." comes on top.
  for (; used < text.size() && out.size() < limit; ++used) {
    const auto c = static_cast<unsigned char>(text[used]);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      AppendHexEscape(out, c);
    }
  }
  if (used < text.size()) out += "...";
  return out;
}

// Valid characters are copied whole and control characters or invalid bytes become \xNN, so the
// text cannot send escape sequences to the terminal. Without LineBreaks::kKept a line feed is
// escaped too, which keeps the result on one line.
std::string ServerText(std::string_view text, LineBreaks breaks) {
  std::string out;
  size_t i = 0;
  while (i < text.size() && out.size() < kMaxServerTextBytes) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' && breaks == LineBreaks::kKept) {
      out += '\n';
      ++i;
      continue;
    }
    const size_t length = Utf8Length(text, i);
    // The order matters: IsControl may read the next byte and is reached only for a valid
    // sequence.
    if (length == 0 || IsControl(text, i)) {
      for (size_t k = 0; k < std::max<size_t>(length, 1); ++k)
        AppendHexEscape(out, static_cast<unsigned char>(text[i + k]));
      // An invalid byte has length 0 and still moves on by one, or the loop would never end.
      i += std::max<size_t>(length, 1);
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  // Reached with text left over only when the size limit stopped the loop; the count is of the
  // original bytes, not the escaped ones.
  if (i < text.size()) out += "... (" + std::to_string(text.size()) + " bytes in all)";
  return out;
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = Utf8Length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// The body is returned untouched or not at all: one invalid sequence anywhere turns the whole
// result into an error.
Result<std::string> EncodedBody(std::string body) {
  if (IsValidUtf8(body)) return body;
  return CheckError(Error("Failed to execute request. " + std::string(kDocumentationHint)));
}

}  // namespace korvel::cliutils
