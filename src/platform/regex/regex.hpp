// Regular expressions: Perl-like syntax, leftmost-first matching in linear
// time (no catastrophic backtracking), capture groups.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace re2 {
class RE2;
}

namespace korvel::regex {

// The groups of one match: group 0 is the whole match; a group that took no
// part in the match is absent.
using Groups = std::vector<std::optional<std::string>>;

// A compiled expression; cheap to copy and safe to share between threads.
class Regexp {
 public:
  // Compiles pattern; a syntax error fails with "error parsing regexp: ..."
  // (not reported: the caller decides).
  static Result<Regexp> Compile(std::string_view pattern);

  // Whether the expression matches anywhere in text.
  bool Matches(std::string_view text) const;
  // The leftmost match in text with its groups, or nothing.
  std::optional<Groups> FindSubmatch(std::string_view text) const;
  // Number of capture groups (without group 0).
  int NumGroups() const;

 private:
  explicit Regexp(std::shared_ptr<const re2::RE2> re) : re_(std::move(re)) {}
  std::shared_ptr<const re2::RE2> re_;
};

}  // namespace korvel::regex
