// The sandbox's pure helpers: wildcard matching, byte ranges, service paths.
#include <gtest/gtest.h>

#include "httpx.hpp"
#include "util.hpp"

namespace {

// The cases pin that the whole text must match, that case counts, and that brackets and the SQL
// LIKE signs "%" and "_" are ordinary characters. In "a*b*c" on "aXbYbZc" the first star takes "X"
// and the second "YbZ".
TEST(WildcardMatchTest, StarAndQuestionMarkOverWholeText) {
  struct Case {
    const char* pattern;
    const char* text;
    bool want;
  };
  for (const auto& c : std::vector<Case>{
           {"*", "", true},
           {"*", "a/b/c", true},
           {"*.zip", "a.zip", true},
           {"*.zip", "a.zip.txt", false},
           {"a?c", "abc", true},
           {"a?c", "ac", false},
           {"a*b*c", "aXbYbZc", true},
           {"a*b*c", "aXbYbZ", false},
           {"", "", true},
           {"", "a", false},
           {"abc", "ABC", false},
           {"**a", "a", true},
           {"[a]", "a", false},
           {"%", "x", false},
           {"_", "x", false},
       }) {
    EXPECT_EQ(sandbox::WildcardMatch(c.pattern, c.text), c.want) << c.pattern << " vs " << c.text;
  }
}

// Tells three outcomes apart: a usable range, a well-formed one that selects nothing, and a header
// that is not parsed. Ends are inclusive and cut to the size: the last 10 of 100 bytes are 90 to
// 99, and 50-5000 becomes 50 to 99.
TEST(ParseRangeTest, SingleRangesAgainstASize) {
  struct Case {
    const char* header;
    int64_t size;
    bool parsed;
    bool unsatisfiable;
    int64_t start, end;
  };
  for (const auto& c : std::vector<Case>{
           {"bytes=0-9", 100, true, false, 0, 9},
           {"bytes=90-", 100, true, false, 90, 99},
           {"bytes=-10", 100, true, false, 90, 99},
           {"bytes=-1000", 100, true, false, 0, 99},
           {"bytes=50-5000", 100, true, false, 50, 99},
           {"bytes=100-", 100, true, true, 0, 0},
           {"bytes=-0", 100, true, true, 0, 0},
           {"bytes=0-0", 0, true, true, 0, 0},
           {"bytes=9-1", 100, false, false, 0, 0},
           {"bytes=0-1,5-6", 100, false, false, 0, 0},
           {"bytes=a-b", 100, false, false, 0, 0},
           {"items=0-1", 100, false, false, 0, 0},
           {"bytes=99999999999999999999-", 100, false, false, 0, 0},
       }) {
    int64_t start = 0, end = 0;
    bool unsatisfiable = false;
    EXPECT_EQ(sandbox::ParseRange(c.header, c.size, start, end, unsatisfiable), c.parsed)
        << c.header;
    // A header that does not parse promises nothing about the other outputs.
    if (!c.parsed) continue;
    EXPECT_EQ(unsatisfiable, c.unsatisfiable) << c.header;
    // The zeros given as start and end in unsatisfiable cases are fillers and are not compared.
    if (!c.unsatisfiable) {
      EXPECT_EQ(start, c.start) << c.header;
      EXPECT_EQ(end, c.end) << c.header;
    }
  }
}

// Parameters keep their order, and a name without "=" gets an empty value. The query after "?"
// belongs to neither path nor parameters. In a parameter "+" reads as a space.
TEST(ParseServicePathTest, DecodesPathAndMatrixParameters) {
  auto p = sandbox::ParseServicePath(
      "/stavora/repo/a%20b.zip;k=x+y;deb.component=main%2Ccontrib;flag?q=1", "/stavora/");
  EXPECT_EQ(p.path, "repo/a b.zip");
  ASSERT_EQ(p.matrix.size(), 3u);
  EXPECT_EQ(p.matrix[0], (std::pair<std::string, std::string>{"k", "x y"}));
  EXPECT_EQ(p.matrix[1], (std::pair<std::string, std::string>{"deb.component", "main,contrib"}));
  EXPECT_EQ(p.matrix[2], (std::pair<std::string, std::string>{"flag", ""}));
  EXPECT_TRUE(sandbox::ParseServicePath("/stavora/repo/dir/", "/stavora/").trailingSlash);

  // "%2e%2e" must fail just like "..", so dot segments have to be judged after decoding. The
  // others cover a cut escape, a NUL, invalid UTF-8 and a parameter without a name.
  for (const char* bad : {"/stavora/repo/../x", "/stavora/%2e%2e/x", "/stavora/./x", "/stavora/a%2",
                          "/stavora/a%00b", "/stavora/a%FFb", "/stavora/a;=v"}) {
    EXPECT_THROW(sandbox::ParseServicePath(bad, "/stavora/"), sandbox::HttpError) << bad;
  }
}

}  // namespace
