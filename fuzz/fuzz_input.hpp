// What the fuzz targets share: the check that stops at a broken property,
// and the split of one input into three texts.
#pragma once

#include <string>
#include <vector>

namespace korvel::fuzz {

// Stops the run, so that the fuzzer keeps the input, when condition fails.
inline void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// input cut at its first two NUL bytes into three texts (empty ones added).
inline std::vector<std::string> SplitInput(const std::string& input) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() < 2) {
    size_t nul = input.find('\0', start);
    if (nul == std::string::npos) break;
    parts.push_back(input.substr(start, nul - start));
    start = nul + 1;
  }
  parts.push_back(input.substr(start));
  while (parts.size() < 3) parts.emplace_back();
  return parts;
}

}  // namespace korvel::fuzz
