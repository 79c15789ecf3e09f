// File specs: the list of entries an sv file command works on, read from a
// JSON spec file or built from the command's arguments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace korvel::stavora::utils {

// A query object of a spec entry, as compact text without "items.find(" and ")".
struct Uql {
  std::string ItemsFind;

  // Reads the raw text of a "uql" member: keeps the inner object (the value
  // of "items.find") with white space outside string literals removed.
  // Fails when the text is not an object holding an inner object.
  Result<void> UnmarshalJSON(std::string_view raw);
};

// One spec entry. Booleans are held as text and parsed where they are used.
struct Files {
  std::string Pattern;
  std::string Target;
  std::string Props;
  std::string Recursive;
  std::string Flat;
  std::string Regexp;
  utils::Uql Uql;

  // "wildcard", "simple", "uql", or empty when the entry selects nothing.
  std::string GetSpecType() const;
};

// A whole spec: its entries in order.
struct SpecFiles {
  std::vector<utils::Files> Files;

  // Entry i, or an empty entry when i is out of range.
  utils::Files Get(size_t i) const;
};

// The spec type of an entry whose pattern holds wildcards or names a folder.
inline constexpr std::string_view kWildcard = "wildcard";
// The spec type of an entry whose pattern names one file.
inline constexpr std::string_view kSimple = "simple";
// The spec type of an entry with a query object and no pattern.
inline constexpr std::string_view kUql = "uql";

// Largest spec file read; anything bigger is refused rather than loaded.
inline constexpr int64_t kMaxSpecFileSize = 64LL * 1024 * 1024;

// Parses the text of a spec file. Member names are matched without regard
// to letter case; a failure is reported through CheckError and returned.
Result<SpecFiles> ParseSpec(std::string_view text);

// Reads and parses the spec file at path.
Result<SpecFiles> CreateSpecFromFile(const std::string& path);

}  // namespace korvel::stavora::utils
