/*
 * Wraps RE2 so that callers see only Result, optional and string values. Compile builds the RE2
 * object that the const matching calls then share, and a pattern that does not parse never becomes
 * a Regexp.
 */
#include "platform/regex/regex.hpp"

#include <re2/re2.h>

namespace korvel::regex {

Result<Regexp> Regexp::Compile(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);  // the error text is returned instead
  auto re = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!re->ok()) return Error("error parsing regexp: " + re->error());
  return Regexp(std::move(re));
}

bool Regexp::Matches(std::string_view text) const {
  return re_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED,
                    nullptr, 0);
}

std::optional<Groups> Regexp::FindSubmatch(std::string_view text) const {
  // RE2 does not count the whole match as a group: "(a)|(b)" has two, so three pieces are needed.
  const int count = re_->NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> pieces(static_cast<size_t>(count));
  if (!re_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED,
                  pieces.data(), count)) {
    return std::nullopt;
  }
  Groups groups;
  groups.reserve(pieces.size());
  for (const auto& piece : pieces) {
    // For "(a)|(b)" on the text "b", group 1 is absent and group 2 is "b".
    if (piece.data() == nullptr) {
      groups.emplace_back(std::nullopt);
    } else {
      groups.emplace_back(std::string(piece.data(), piece.size()));
    }
  }
  return groups;
}

int Regexp::NumGroups() const { return re_->NumberOfCapturingGroups(); }

}  // namespace korvel::regex
