// Shell-style matching of a whole name against a pattern: "*" is any run of
// characters other than "/", "?" one character other than "/", "[...]" one
// character of a class ("^" right after "[" negates, "a-z" is a range), and
// a backslash takes the next character literally.
#pragma once

#include <string_view>

#include "platform/result.hpp"

namespace korvel::glob {

// Whether letters must agree in case.
enum class Case { Sensitive, Insensitive };

// The failure text of a malformed pattern.
inline constexpr std::string_view kSyntaxError = "syntax error in pattern";

// Checks the whole pattern: an unclosed or empty class, a "-" with no end, or
// a trailing backslash gives kSyntaxError.
Result<void> Validate(std::string_view pattern);

// Whether the whole of name matches pattern. A malformed pattern fails with
// kSyntaxError whatever the name, so a bad pattern never passes silently.
Result<bool> Match(std::string_view pattern, std::string_view name,
                   Case letterCase = Case::Sensitive);

}  // namespace korvel::glob
