#include "utils/strings/strings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace korvel::strings {
namespace {

using Pieces = std::vector<std::string>;

TEST(Split, KeepsEmptyPiecesAtBothEndsAndBetween) {
  const std::vector<std::pair<std::string, Pieces>> cases = {
      {"", {""}},      {"a", {"a"}}, {"a/b/c", {"a", "b", "c"}}, {"/a//b/", {"", "a", "", "b", ""}},
      {"/", {"", ""}},
  };
  for (const auto& [text, pieces] : cases) EXPECT_EQ(Split(text, '/'), pieces) << text;
}

TEST(ParseInteger, SignedDecimalsInRangeWithNothingAround) {
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"+-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"5s", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseInteger(text), value) << text;
}

TEST(ReplaceAll, OneLeftToRightPassAndEmptyPatternLeavesText) {
  EXPECT_EQ(ReplaceAll("a.b.c", ".", "\\."), "a\\.b\\.c");
  // Replacements are not searched again, and a match that the previous
  // replacement created is left alone.
  EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(ReplaceAll("...././/", "../", ""), "...//");
  EXPECT_EQ(ReplaceAll("{1}{1}", "{1}", "x"), "xx");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAll("", "a", "b"), "");
}

TEST(EqualsIgnoreCase, AsciiLettersFoldOtherBytesMustMatch) {
  EXPECT_TRUE(EqualsIgnoreCase("Actual_MD5", "actual_md5"));
  EXPECT_TRUE(EqualsIgnoreCase("", ""));
  EXPECT_FALSE(EqualsIgnoreCase("repo", "repos"));
  EXPECT_FALSE(EqualsIgnoreCase("a_b", "a-b"));
  EXPECT_FALSE(EqualsIgnoreCase("\xC3\x84", "\xC3\xA4"));
}

// A segment is percent-encoded, so "/" and NUL stay inside it; a plain name
// stands in a local path as it is, so they may not.
TEST(PlainNamesAndSegments, DotsAndEmptyRefusedBySlashAndNulOnlyByNames) {
  struct Case {
    std::string text;
    bool segment;
    bool name;
  };
  const Case cases[] = {
      {"build-1", true, true}, {"...", true, true},
      {".hidden", true, true}, {"", false, false},
      {".", false, false},     {"..", false, false},
      {"a/b", true, false},    {"/", true, false},
      {"../x", true, false},   {std::string("a\0b", 3), true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUsableSegment(c.text), c.segment) << c.text;
    EXPECT_EQ(IsPlainName(c.text), c.name) << c.text;
  }
}

}  // namespace
}  // namespace korvel::strings
