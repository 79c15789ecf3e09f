// Text helpers every layer above the platform shares: splitting, whole
// numbers, replacing and comparing without regard to letter case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::strings {

// The pieces of text between separators, empty pieces included: "a//b" is
// {"a", "", "b"} and the empty text is {""}.
std::vector<std::string> Split(std::string_view text, char separator);

// A decimal whole number with one optional "+" or "-" and nothing else (no
// spaces), within the range of int64_t; nothing otherwise.
std::optional<int64_t> ParseInteger(std::string_view text);

// Every occurrence of from replaced by to, in one left-to-right pass (a
// replacement is never searched again); text unchanged when from is empty.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// True when a and b differ at most in the letter case of ASCII letters.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// True when segment, percent-encoded, names itself as one segment of an
// address: not empty, "." or "..". It may hold "/", which the encoding keeps
// inside the segment.
bool IsUsableSegment(std::string_view segment);

// True when name can stand as one element of a path by itself: a usable
// segment holding no "/" and no NUL.
bool IsPlainName(std::string_view name);

}  // namespace korvel::strings
