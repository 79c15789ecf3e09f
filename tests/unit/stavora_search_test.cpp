#include <gtest/gtest.h>

#include "stavora/commands/search.hpp"
#include "support/capture.hpp"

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

// The printed list is written in blocks; what arrives must be the one
// document, whole and in order, however the blocks fall.
TEST(PrintSearchResults, WritesTheWholeDocumentAcrossBlocks) {
  std::vector<SearchResult> results;
  for (int i = 0; i < 5000; ++i) results.push_back({"repo/dir/<" + std::to_string(i) + ">.zip"});
  for (const std::vector<SearchResult>& list :
       {results, std::vector<SearchResult>{}, std::vector<SearchResult>{{"r/a"}}}) {
    std::string printed = testsupport::CaptureStdout([&list] { PrintSearchResults(list); });
    EXPECT_EQ(printed, SearchResultsToJson(list) + "\n");
  }
  EXPECT_GT(SearchResultsToJson(results).size(), 4u * 64 * 1024);
}

}  // namespace
}  // namespace korvel::stavora::commands
