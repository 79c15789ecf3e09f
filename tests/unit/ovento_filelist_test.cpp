/*
 * Feeds JSON texts to ParseFileList and checks that it yields the "path" of each entry in order,
 * or fails as a whole when the text has another shape. One table holds both outcomes, with a flag
 * that tells them apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovento/utils/filelist.hpp"

namespace korvel::ovento::utils {
namespace {

TEST(ParseFileList, PathsOfTheEntriesAndEveryOtherShapeRefused) {
  struct Case {
    std::string body;
    bool ok;
    std::vector<std::string> paths;
  };
  // The first case nests further "path" and "x" values inside "meta"; they must be skipped, so
  // only "a/b.deb" and "c" come out. A null counts as absent: it is passed over when an exact
  // "path" follows and refused when nothing does.
  const Case cases[] = {
      {R"([{"path":"a/b.deb","size":3,"meta":{"path":1,"x":[1,{"y":2}]}},{"path":"c"}])",
       true,
       {"a/b.deb", "c"}},
      {"[]", true, {}},
      // The exact name wins over another letter case; else the first of those counts.
      {R"([{"PATH":"loose","path":"exact"},{"Path":"first","PATH":"second"}])",
       true,
       {"exact", "first"}},
      {R"([{"path":1}])", false, {}},
      {R"([{"Path":null,"path":"x"}])", true, {"x"}},
      {R"([{"Path":null}])", false, {}},
      {R"([{"name":"no path"}])", false, {}},
      {R"([{"path":["a"]}])", false, {}},
      {R"(["a"])", false, {}},
      {R"([["a"]])", false, {}},
      {R"({"path":"a"})", false, {}},
      {R"("a")", false, {}},
      {R"([{"path":"a"})", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    Result<std::vector<std::string>> paths = ParseFileList(c.body);
    // Stops the test on a mismatch, so the dereference below is reached only with a value.
    ASSERT_EQ(paths.has_value(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(*paths, c.paths) << c.body;
    }
  }
}

}  // namespace
}  // namespace korvel::ovento::utils
