/*
 * Exercises the helpers that turn an upload or download pattern into a start folder, a regular
 * expression and a target path, and the regular expression class under them. A pattern goes
 * through GetRootPathForUpload to find the folder to walk and through PrepareLocalPathForUpload or
 * PathToRegExp to become an expression. ReformatRegexp then fills the {n} placeholders of a target
 * from the groups that matched. The tests are tables of input and exact output, so a change in
 * escaping, anchoring or separator handling shows up as a differing string.
 */
#include "utils/cliutils/pathpatterns.hpp"

#include <gtest/gtest.h>

#include "platform/regex/regex.hpp"
#include "support/scoped.hpp"

namespace korvel::cliutils {
namespace {

using korvel::testsupport::ScopedEnv;

TEST(GetRootPathForUpload, FixedFolderPartOfWildcardAndRegexpPatterns) {
  // Fixes what "~" expands to, so that "~/files/a*.txt" gives "/home/u/files" on any machine.
  ScopedEnv home("HOME", "/home/u");
  struct Case {
    std::string path;
    bool useRegExp;
    std::string want;
  };
  const Case cases[] = {
      {"build/libs/*.jar", false, "build/libs"},
      {"/opt/out/*/x.zip", false, "/opt/out"},
      {"~/files/a*.txt", false, "/home/u/files"},
      {"*.zip", false, "."},
      {"dist/(.*)\\.tgz", true, "dist"},
      {"a.txt", false, "a.txt"},
      // A "*" folder does not stop a regexp walk; a "(" does.
      {"a/b*/(c).zip", true, "a/b*"},
      {"a/(b)/*/c", false, "a/(b)"},
      // Backslash paths, repeated and leading separators.
      {"C:\\out\\*.zip", false, "C:\\out"},
      {"\\share\\dir\\*", false, "\\share\\dir"},
      {"a//b///*.jar", false, "a/b"},
      {"//*", false, "/"},
      {"/", false, "/"},
      {"", false, "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetRootPathForUpload(c.path, c.useRegExp), c.want) << c.path << " " << c.useRegExp;
  }
}

// Wildcard patterns come out anchored at both ends, while a regexp passes through without added
// anchors and loses only a leading "./".
TEST(PrepareLocalPathForUpload, LeadingDotSlashRemovedWildcardsConverted) {
  struct Case {
    std::string path;
    bool useRegExp;
    std::string want;
  };
  const Case cases[] = {
      {"./build/*.jar", false, "^build/.*\\.jar$"},
      {"./", false, "^.*$"},
      {".\\", true, "^.*$"},
      {".\\out\\*", false, "^out\\.*$"},
      {"./dist/(.*)\\.tgz", true, "dist/(.*)\\.tgz"},
      {"dist/(.*)\\.tgz", true, "dist/(.*)\\.tgz"},
      {"../x/*", false, "^\\.\\./x/.*$"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrepareLocalPathForUpload(c.path, c.useRegExp), c.want) << c.path;
  }
}

TEST(PathToRegExp, DotsLiteralStarsAnyTrailingSeparatorEverything) {
  struct Case {
    std::string path, want;
  };
  // Parentheses are left alone, so "(*)" turns into the group "(.*)" whose text can later fill a
  // placeholder. The empty pattern gives "^$", which matches only the empty path, unlike the
  // match-all that PrepareLocalPathForUpload gives for "./".
  const Case cases[] = {
      {"libs/(*)-1.0.jar", "^libs/(.*)-1\\.0\\.jar$"},
      {"out/", "^out/.*$"},
      {"out\\", "^out\\.*$"},
      {"a+b.txt", "^a+b\\.txt$"},
      {"", "^$"},
  };
  for (const Case& c : cases) EXPECT_EQ(PathToRegExp(c.path), c.want) << c.path;
}

TEST(PathToRegExp, ExpressionMatchesTheFilesItShould) {
  struct Case {
    std::string pattern, path;
    bool matches;
  };
  const Case cases[] = {
      {"build/*.jar", "build/libs/a.jar", true},  // "*" crosses folders
      {"build/*.jar", "build/a.jarx", false},
      {"build/*.jar", "build/aXjar", false},  // the dot is literal
      {"out/", "out/x/y", true},
      {"a+b.txt", "aab.txt", true},  // "+" repeats, as in an expression
      {"a+b.txt", "a+b.txt", false},
  };
  for (const Case& c : cases) {
    // Compiles the converted pattern rather than comparing its text, so this test holds the
    // meaning of the conversion: which paths it accepts.
    auto re = regex::Regexp::Compile(PathToRegExp(c.pattern));
    ASSERT_TRUE(re.has_value());
    EXPECT_EQ(re->Matches(c.path), c.matches) << c.pattern << " ~ " << c.path;
  }
}

TEST(ReformatRegexp, PlaceholdersFilledFromGroups) {
  struct Case {
    std::string regexp, source, target, want;
  };
  // In the first case group 1 is "core", and both places of {1} receive it. In the third there are
  // two groups, so {1} and {2} become "a" and "b" while {0} and {3} stay as written.
  const Case cases[] = {
      {"^libs/(.*)-1\\.0\\.jar$", "libs/core-1.0.jar", "repo/{1}/{1}.jar", "repo/core/core.jar"},
      // No match: the placeholders stay.
      {"^libs/(.*)\\.jar$", "other/x.zip", "repo/{1}/", "repo/{1}/"},
      // Group numbers above the count stay; group 0 has no placeholder.
      {"^(a)(b)$", "ab", "{0}{1}{2}{3}", "{0}ab{3}"},
      // A group that took no part gives the empty text; backslashes become "/".
      {"^(x)?(.*)$", "dir\\sub\\f", "r/{1}{2}", "r/dir/sub/f"},
      // Leftmost match, not anchored.
      {"(\\d+)", "v12-v34", "{1}", "12"},
      {"a(.)", "xaybaz", "{1}", "y"},
  };
  for (const Case& c : cases) {
    auto got = ReformatRegexp(c.regexp, c.source, c.target);
    ASSERT_TRUE(got.has_value()) << c.regexp;
    EXPECT_EQ(*got, c.want) << c.regexp << " " << c.source;
  }
}

TEST(ReformatRegexp, TenthGroupAndFirstGroupAreDistinctPlaceholders) {
  const std::string regexp = "^(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)$";
  // The closing brace ends the number: "{10}" must not be taken for group 1 followed by a zero,
  // whereas "{1}0" is exactly that. The expected result is therefore "a-j-a0".
  auto got = ReformatRegexp(regexp, "abcdefghij", "{1}-{10}-{1}0");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "a-j-a0");
}

TEST(ReformatRegexp, ExpressionThatDoesNotCompileIsReported) {
  ::testing::internal::CaptureStdout();
  auto got = ReformatRegexp("^libs/(.*$", "libs/x", "repo/{1}");
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(got.has_value());
  // Only part of the message is compared here; the next check ties the logged line to the same
  // message, so the failure is both returned and printed once.
  EXPECT_NE(got.error().message.find("missing )"), std::string::npos) << got.error().message;
  EXPECT_EQ(out, "[Error:] " + got.error().message + "\n");
}

// Without a placeholder nothing is filled, so a name that is no valid
// expression ("c++") is no failure; "{0}" and "{01}" are no placeholders.
TEST(ReformatRegexp, TargetWithoutPlaceholderNeedsNoValidExpression) {
  ::testing::internal::CaptureStdout();
  // The empty target and near-placeholders such as "{x}" must come back unchanged, without the
  // expression being compiled or an error being logged.
  for (const std::string target : {"out/", "out/{0}/{01}/{x}", ""}) {
    auto got = ReformatRegexp("^repo/c++ lib\\.jar$", "repo/c++ lib.jar", target);
    ASSERT_TRUE(got.has_value()) << target;
    EXPECT_EQ(*got, target);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // One real placeholder is enough to need the groups, so the same expression now fails.
  EXPECT_FALSE(ReformatRegexp("^repo/c++ lib\\.jar$", "repo/c++ lib.jar", "out/{1}/"));
}

// Backslashes are turned into "/" too, and the removals work on plain text, not on whole path
// elements.
TEST(TrimPath, SeparatorsCollapsedOnceRelativeElementsNeverLeftBehind) {
  struct Case {
    std::string path, want;
  };
  // Double slashes are collapsed in a single pass, so three slashes become two. The collapse comes
  // before the removal of "../": "....//x" first becomes "..../x" and then "..x". "x./y" becomes
  // "xy" because "./" is removed even at the end of a name.
  const Case cases[] = {
      {"./a/../b\\c//d", "a/b/c/d"},
      {"a///b", "a//b"},
      {"x./y", "xy"},
      {"a/.../b", "a/.b"},
      {"....//x", "..x"},
      // A removal that forms a new "../" is repeated until none is left.
      {"...././//a", "a"},
      {"/...././//", "/"},
      {"plain/path.txt", "plain/path.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimPath(c.path), c.want) << c.path;
}

TEST(Regexp, GroupsOfTheLeftmostFirstMatch) {
  auto re = regex::Regexp::Compile("(a|ab)(c|bcd)?");
  ASSERT_TRUE(re.has_value());
  // The count leaves out the whole match, but the groups returned below have it at index 0, so two
  // groups give three entries.
  EXPECT_EQ(re->NumGroups(), 2);
  auto groups = re->FindSubmatch("xabcd");
  ASSERT_TRUE(groups.has_value());
  // Leftmost-first (Perl) picks "a" then "bcd", not the longest alternative.
  EXPECT_EQ(*groups, (regex::Groups{"abcd", "a", "bcd"}));
  auto partial = re->FindSubmatch("a");
  ASSERT_TRUE(partial.has_value());
  // A group that took no part is nullopt here, distinct from one that matched the empty text;
  // ReformatRegexp turns it into empty text.
  EXPECT_EQ(*partial, (regex::Groups{"a", "a", std::nullopt}));
  EXPECT_FALSE(re->FindSubmatch("zzz").has_value());
  // Nested repetition runs in linear time instead of backtracking.
  auto nested = regex::Regexp::Compile("^(a+)+$");
  // The final "b" rules out a match, which would make a backtracking engine try a huge number of
  // ways to split the 50000 letters.
  EXPECT_FALSE(nested->Matches(std::string(50000, 'a') + "b"));
}

}  // namespace
}  // namespace korvel::cliutils
