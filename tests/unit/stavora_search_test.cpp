#include <gtest/gtest.h>

#include "stavora/commands/search.hpp"

namespace korvel::stavora::commands {
namespace {

// What a script reads from the printed results: each path must come back
// as exactly one valid JSON string, whatever characters the server used.
TEST(SearchResultsToJson, PathsStayOneJsonStringEach) {
  struct Case {
    std::string path;
    std::string want;  // the printed value of "path"
  };
  const Case cases[] = {
      {"repo/a.zip", R"("repo/a.zip")"},
      {"r/q\"b\\s.zip", R"("r/q\"b\\s.zip")"},
      {"r/<&>.zip", R"("r/\u003c\u0026\u003e.zip")"},
      {"r/tab\there\n", R"("r/tab\there\n")"},
      {std::string("r/\x01", 3), R"("r/\u0001")"},
      {"r/\xE2\x80\xA8x\xE2\x80\xA9", R"("r/\u2028x\u2029")"},
      {"r/caf\xC3\xA9", "\"r/caf\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SearchResultsToJson({{c.path}}), "[\n  {\n    \"path\": " + c.want + "\n  }\n]")
        << c.path;
  }
}

TEST(SearchResultsToJson, EmptyListAndEmptyPath) {
  EXPECT_EQ(SearchResultsToJson({}), "[]");
  EXPECT_EQ(SearchResultsToJson({{""}, {"r/a"}}), "[\n  {},\n  {\n    \"path\": \"r/a\"\n  }\n]");
}

}  // namespace
}  // namespace korvel::stavora::commands
