#include <gtest/gtest.h>

#include "stavora/utils/serveraccess.hpp"

namespace korvel::stavora::utils {
namespace {

TEST(BuildStavoraUrl, EscapesPathAndSortsQuery) {
  struct Case {
    std::string base;
    std::string path;
    std::map<std::string, std::string> params;
    std::string want;
  };
  const Case cases[] = {
      {"http://h:8081/sv/", "repo/a b.txt", {}, "http://h:8081/sv/repo/a%20b.txt"},
      {"http://h/",
       "api/copy/repo/a/b/x.zip",
       {{"to", "repo2/x.zip"}},
       "http://h/api/copy/repo/a/b/x.zip?to=repo2%2Fx.zip"},
      {"http://h/",
       "api/move/r/a.zip",
       {{"to", "r 2/a&b=c.zip"}},
       "http://h/api/move/r/a.zip?to=r+2%2Fa%26b%3Dc.zip"},
      // Existing parameters are kept, a given one replaces its namesake, all sorted.
      {"http://h/p?z=1&to=old&a=x+y", "", {{"to", "new"}}, "http://h/p?a=x+y&to=new&z=1"},
      // A ";" in a name starts no matrix parameters.
      {"https://h/", "repo/a;b.zip", {}, "https://h/repo/a%3Bb.zip"},
      // "%" is part of a name, never the start of an escape.
      {"http://h/", "repo/a%20b", {}, "http://h/repo/a%2520b"},
      {"http://h/", "repo/50%.zip", {}, "http://h/repo/50%25.zip"},
      {"http://h/", "repo/dir/", {}, "http://h/repo/dir/"},
      // "?" and "#" in an artifact path belong to its names: they start no
      // query or fragment that would send the request to another artifact.
      {"http://h/", "repo/C#/x?.cs", {}, "http://h/repo/C%23/x%3F.cs"},
      {"http://h/", "repo/C# b/x", {{"to", "y"}}, "http://h/repo/C%23%20b/x?to=y"},
      {"http://h/", "repo/ümlaut", {}, "http://h/repo/%C3%BCmlaut"},
      // A ";" stays escaped when the name needs other escapes too, and a
      // control character in a file name is escaped rather than refused.
      {"http://h/", "repo/a;b c.txt", {}, "http://h/repo/a%3Bb%20c.txt"},
      {"http://h/", "repo/a\tb\nc\x7f", {}, "http://h/repo/a%09b%0Ac%7F"},
      // An escape the server address already holds is kept as written.
      {"http://h/a%20b/", "repo/x y", {}, "http://h/a%20b/repo/x%20y"},
  };
  for (const Case& c : cases) {
    Result<std::string> url = BuildStavoraUrl(c.base, c.path, c.params);
    ASSERT_TRUE(url) << c.path << ": " << url.error().message;
    EXPECT_EQ(*url, c.want);
  }
}

TEST(BuildStavoraUrl, RejectsBadEscapesControlsAndHostsOfTheServerAddress) {
  for (const std::string base : {"http://h/a\nb/", "http://h/\x7f/", "http://h/%zz/"}) {
    EXPECT_FALSE(BuildStavoraUrl(base, "repo/a", {})) << base;
  }
  EXPECT_FALSE(BuildStavoraUrl("http://h ost/", "a", {}));
  EXPECT_FALSE(BuildStavoraUrl("http://h:8x/", "a", {}));
}

TEST(EncodeParams, EscapesValuesAndRejectsBadPieces) {
  Result<std::string> ok = EncodeParams("a=1;b=x y;c=d=e/f");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "a=1;b=x+y;c=d%3De%2Ff");
  for (const std::string props : {"a=1;b", "", "a=1;;b=2", "=x"}) {
    Result<std::string> bad = EncodeParams(props);
    EXPECT_FALSE(bad) << props;
  }
  EXPECT_EQ(EncodeParams("a=1;b").error().message, "Invalid property: b");
}

TEST(SplitProp, KeyBeforeFirstEquals) {
  auto kv = SplitProp("a=b=c");
  ASSERT_TRUE(kv);
  EXPECT_EQ(kv->first, "a");
  EXPECT_EQ(kv->second, "b=c");
  for (const std::string bad : {"ab", "=b", "a="}) {
    auto r = SplitProp(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "Invalid property: " + bad);
  }
}

TEST(PatternKinds, WildcardAndSimpleDirectory) {
  struct Case {
    std::string pattern;
    bool wildcard;
    bool directory;
  };
  const Case cases[] = {
      {"repo/*.zip", true, false},  {"repo/dir/", true, true}, {"repo", true, false},
      {"repo/a.zip", false, false}, {"repo/*/", true, false},  {"", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsWildcardPattern(c.pattern), c.wildcard) << c.pattern;
    EXPECT_EQ(IsSimpleDirectoryPath(c.pattern), c.directory) << c.pattern;
  }
}

}  // namespace
}  // namespace korvel::stavora::utils
