#include <gtest/gtest.h>

#include "stavora/specs.hpp"
#include "support/tempdir.hpp"

namespace korvel::stavora {
namespace {

using Given = std::vector<std::pair<std::string, std::string>>;

cli::Context Ctx(std::vector<std::string> args, Given given = {}) {
  return cli::Context(std::move(args), {}, std::move(given));
}

TEST(DefaultSpecs, LeadingSlashesAndBooleanDefaultsPerCommand) {
  utils::Files up = createDefaultUploadSpec(Ctx({"build/*.zip", "/repo/dir/"})).Get(0);
  EXPECT_EQ(up.Pattern, "build/*.zip");
  EXPECT_EQ(up.Target, "repo/dir/");
  EXPECT_EQ(up.Recursive, "true");
  EXPECT_EQ(up.Flat, "true");
  EXPECT_EQ(up.Regexp, "false");

  utils::Files down = createDefaultDownloadSpec(Ctx({"//repo/a.zip"})).Get(0);
  EXPECT_EQ(down.Pattern, "/repo/a.zip") << "only one slash is dropped";
  EXPECT_EQ(down.Target, "");
  EXPECT_EQ(down.Flat, "false");

  utils::Files move = createDefaultMoveSpec(Ctx({"/repo/a.zip", "/repo2/"})).Get(0);
  EXPECT_EQ(move.Pattern, "/repo/a.zip");
  EXPECT_EQ(move.Target, "/repo2/");
  EXPECT_EQ(move.Flat, "false");

  utils::Files del = createDefaultDeleteSpec(Ctx({"repo/dir/"}, {{"props", "a=1"}})).Get(0);
  EXPECT_EQ(del.Props, "a=1");
  EXPECT_EQ(del.Target, "");
  EXPECT_TRUE(del.Uql.ItemsFind.empty());
}

TEST(DefaultSpecs, BooleanOptionsAsGivenOrAsFalseWhenNotBooleans) {
  utils::Files up = createDefaultUploadSpec(
                        Ctx({"a", "b"}, {{"recursive", "F"}, {"flat", "no"}, {"regexp", "true"}}))
                        .Get(0);
  EXPECT_EQ(up.Recursive, "false");
  EXPECT_EQ(up.Flat, "false");
  EXPECT_EQ(up.Regexp, "true");
  utils::Files search = createDefaultSearchSpec(Ctx({"repo"}, {{"recursive", "1"}})).Get(0);
  EXPECT_EQ(search.Recursive, "true");
}

TEST(SpecOverrides, GivenOptionsReplaceEveryEntryAndAbsentOnesTouchNothing) {
  testsupport::TempDir dir;
  auto spec = dir.WriteFile("s.json", R"({"files": [
      {"pattern": "/r/a.zip", "target": "/t/", "flat": "true", "recursive": "false", "props": "p=1"},
      {"pattern": "r/b.zip", "flat": "t", "regexp": "false"}]})");
  const std::string path = spec.string();

  Result<utils::SpecFiles> move =
      getMoveSpec(Ctx({}, {{"spec", path}, {"flat", "false"}, {"recursive", "no"}}));
  ASSERT_TRUE(move);
  for (const utils::Files& f : move->Files) {
    EXPECT_EQ(f.Flat, "false");
    EXPECT_EQ(f.Recursive, "no") << "copied as text, parsed later";
  }
  EXPECT_EQ(move->Files[0].Props, "p=1");
  EXPECT_EQ(move->Files[0].Pattern, "/r/a.zip");

  Result<utils::SpecFiles> up =
      getUploadSpec(Ctx({}, {{"spec", path}, {"regexp", "true"}, {"props", ""}}));
  ASSERT_TRUE(up);
  EXPECT_EQ(up->Files[0].Target, "t/");
  EXPECT_EQ(up->Files[0].Flat, "true");
  EXPECT_EQ(up->Files[0].Props, "") << "given empty still overrides";
  EXPECT_EQ(up->Files[1].Regexp, "true");

  Result<utils::SpecFiles> down = getDownloadSpec(Ctx({}, {{"spec", path}}));
  ASSERT_TRUE(down);
  EXPECT_EQ(down->Files[0].Pattern, "r/a.zip");
  EXPECT_EQ(down->Files[0].Target, "/t/");
  EXPECT_EQ(down->Files[0].Recursive, "false");

  Result<utils::SpecFiles> del = getDeleteSpec(Ctx({}, {{"spec", path}, {"flat", "false"}}));
  ASSERT_TRUE(del);
  EXPECT_EQ(del->Files[0].Flat, "true") << "delete takes no --flat";
}

TEST(SpecOverrides, UnreadableSpecFails) {
  EXPECT_FALSE(getSearchSpec(Ctx({}, {{"spec", "/no/such/spec.json"}})));
}

}  // namespace
}  // namespace korvel::stavora
