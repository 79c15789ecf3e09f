// Member names of the JSON documents the sv commands read (spec files, query
// answers, the SSH answer, build store files) match without regard to case.
#pragma once

#include <algorithm>
#include <cctype>
#include <string_view>

namespace korvel::stavora::utils {

// True when a and b differ at most in the letter case of ASCII letters.
inline bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace korvel::stavora::utils
