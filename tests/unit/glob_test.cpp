#include "platform/glob/glob.hpp"

#include <gtest/gtest.h>

namespace korvel::glob {

TEST(GlobMatch, WholeNameWithStarsClassesAndEscapes) {
  struct Row {
    const char* pattern;
    const char* name;
    bool want;
  };
  const Row rows[] = {
      {"*", "", true},
      {"", "", true},
      {"", "x", false},
      {"*", "buildInfo.env.PATH", true},
      {"*", "a/b", false},  // a star never crosses "/"
      {"a*b", "aXYb", true},
      {"a*b", "aXYbc", false},  // the whole name must match
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"a?c", "ac", false},
      {"*password*", "buildInfo.env.password", true},
      {"*path*", "buildInfo.env.PATH", false},  // case counts by default
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[^a-c]x", "dx", true},
      {"[^a-c]x", "ax", false},
      {"[abc]", "c", true},
      {"[\\]]", "]", true},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"a**b", "ab", true},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b*", "xxbxxaxx", false},
  };
  for (const Row& c : rows) {
    auto got = Match(c.pattern, c.name);
    ASSERT_TRUE(got.has_value()) << c.pattern;
    EXPECT_EQ(*got, c.want) << c.pattern << " vs " << c.name;
  }
}

TEST(GlobMatch, MalformedPatternFailsWhateverTheName) {
  for (const char* pattern : {"[", "[abc", "a\\", "[]", "[^]", "[a-]", "x[-a]"}) {
    for (const char* name : {"", "x", "abc"}) {
      auto got = Match(pattern, name);
      ASSERT_FALSE(got.has_value()) << pattern;
      EXPECT_EQ(got.error().message, "syntax error in pattern");
    }
    EXPECT_FALSE(Validate(pattern).has_value()) << pattern;
  }
}

TEST(GlobMatch, InsensitiveFoldsLiteralsAndClasses) {
  struct Row {
    const char* pattern;
    const char* name;
    bool want;
  };
  const Row rows[] = {
      {"*password*", "buildInfo.env.DB_PASSWORD", true},
      {"*secret*", "buildInfo.env.AWS_SECRET_ACCESS_KEY", true},
      {"*key*", "buildInfo.env.API_KEY", true},
      {"*[k]ey", "X_KEY", true},
      {"[a-c]", "B", true},
      {"[^a-c]", "B", false},
      {"*key*", "buildInfo.env.PATH", false},
  };
  for (const Row& c : rows) {
    auto got = Match(c.pattern, c.name, Case::Insensitive);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want) << c.pattern << " vs " << c.name;
  }
}

}  // namespace korvel::glob
