/*
 * Stateless helpers that split, parse, replace and compare text and check single path elements;
 * returned strings are copies, independent of the views passed in.
 */
#include "utils/strings/strings.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace korvel::strings {

// Empty pieces are kept: "a,,b" at ',' gives "a", "", "b", and empty text gives one empty piece.
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t hit = text.find(separator, start);
    pieces.emplace_back(text.substr(start, hit == std::string_view::npos ? hit : hit - start));
    if (hit == std::string_view::npos) return pieces;
    start = hit + 1;
  }
}

std::optional<int64_t> ParseInteger(std::string_view text) {
  // from_chars takes a "-" but no "+"; after a "+" no other sign may follow.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Without this test "+-5" would parse as -5.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Empty text and overflow set ec; the end test refuses leftovers, as in "12x".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty from matches without advancing start, so the loop would never end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, start)) {
    out.append(text.substr(start, hit - start)).append(to);
    // Resumes after the match in the source, so inserted text is not searched again: "aaa" with
    // "aa" to "b" gives "ba".
    start = hit + from.size();
  }
  out.append(text.substr(start));
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative char values other than EOF, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsUsableSegment(std::string_view segment) {
  return !segment.empty() && segment != "." && segment != "..";
}

bool IsPlainName(std::string_view name) {
  // The explicit length 2 keeps the NUL in the set.
  return IsUsableSegment(name) &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace korvel::strings
