#include <gtest/gtest.h>

#include "stavora/utils/spec.hpp"
#include "support/tempdir.hpp"

namespace korvel::stavora::utils {
namespace {

TEST(ParseSpec, MembersMatchedRegardlessOfCase) {
  Result<SpecFiles> spec = ParseSpec(R"({"FILES": [
      {"Pattern": "repo-a/(*)/*.pdf", "TARGET": "out/{1}/", "recursive": "false",
       "flat": "true", "regexp": "t", "props": "a=1", "unknown": 5}]})");
  ASSERT_TRUE(spec) << spec.error().message;
  ASSERT_EQ(spec->Files.size(), 1u);
  const Files& f = spec->Files[0];
  EXPECT_EQ(f.Pattern, "repo-a/(*)/*.pdf");
  EXPECT_EQ(f.Target, "out/{1}/");
  EXPECT_EQ(f.Recursive, "false");
  EXPECT_EQ(f.Flat, "true");
  EXPECT_EQ(f.Regexp, "t");
  EXPECT_EQ(f.Props, "a=1");
  EXPECT_EQ(f.GetSpecType(), "wildcard");
}

TEST(ParseSpec, UqlKeepsInnerObjectWithoutLayoutSpace) {
  struct Case {
    std::string uql;
    std::string want;
  };
  const Case cases[] = {
      {R"({"items.find":{"repo":"r"}})", R"({"repo":"r"})"},
      {"{\n  \"items.find\" : {\n\t\"repo\": \"r\"\n  }\n}", R"({"repo":"r"})"},
      {R"({"items.find": {"repo": "repo-b", "name": {"$match": "*.zip"}}})",
       R"({"repo":"repo-b","name":{"$match":"*.zip"}})"},
      // Spaces inside string literals are part of the value.
      {R"({"items.find": {"name": "my file.zip", "q": "a \" {b}"}})",
       R"({"name":"my file.zip","q":"a \" {b}"})"},
      // A brace inside the outer member's name is not the inner object.
      {R"({"x{": {"repo": "r"}})", R"({"repo":"r"})"},
      // A member before the query object, whose name sorts first.
      {R"({"$comment": "x", "items.find": {"repo": "r"}})", R"({"repo":"r"})"},
  };
  for (const Case& c : cases) {
    Result<SpecFiles> spec = ParseSpec(R"({"files": [{"uql": )" + c.uql + "}]}");
    ASSERT_TRUE(spec) << c.uql << ": " << spec.error().message;
    EXPECT_EQ(spec->Files[0].Uql.ItemsFind, c.want);
    EXPECT_EQ(spec->Files[0].GetSpecType(), "uql");
  }
}

// Editors on some systems start UTF-8 files with a byte order mark; the
// entries after it must not be lost.
TEST(ParseSpec, ByteOrderMarkKeepsTheEntries) {
  Result<SpecFiles> spec = ParseSpec("\xEF\xBB\xBF{\"files\": [{\"pattern\": \"repo/a.zip\"}]}");
  ASSERT_TRUE(spec) << spec.error().message;
  ASSERT_EQ(spec->Files.size(), 1u);
  EXPECT_EQ(spec->Files[0].Pattern, "repo/a.zip");
}

TEST(ParseSpec, SpecTypes) {
  Result<SpecFiles> spec = ParseSpec(R"({"files": [
      {"pattern": "repo/a.zip", "uql": {"items.find": {"repo": "r"}}},
      {"pattern": "repo/dir/"}, {"pattern": "repo"}, {"target": "x"}, {}]})");
  ASSERT_TRUE(spec);
  std::vector<std::string> types;
  for (const Files& f : spec->Files) types.push_back(f.GetSpecType());
  EXPECT_EQ(types, (std::vector<std::string>{"simple", "wildcard", "wildcard", "", ""}));
  EXPECT_EQ(spec->Get(1).Pattern, "repo/dir/");
  EXPECT_EQ(spec->Get(7).Pattern, "");
}

TEST(ParseSpec, EmptyListsAndNulls) {
  for (const char* text : {R"({"files": []})", "{}", "null", R"({"files": null})"}) {
    Result<SpecFiles> spec = ParseSpec(text);
    ASSERT_TRUE(spec) << text;
    EXPECT_TRUE(spec->Files.empty()) << text;
  }
  Result<SpecFiles> spec = ParseSpec(R"({"files": [{"pattern": null, "uql": null}]})");
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->Files[0].GetSpecType(), "");
}

TEST(ParseSpec, MalformedSpecsFailWithAMessage) {
  struct Case {
    std::string text;
    std::string wantInMessage;
  };
  const Case cases[] = {
      {"not json", "Malformed spec"},
      {R"({"files": [{"recursive": false}]})",
       "\"recursive\" of files[0] must be a string, not a boolean"},
      {R"({"files": [{"pattern": 3}]})", "\"pattern\" of files[0] must be a string, not a number"},
      {R"({"files": {"pattern": "a"}})", "\"files\" must be an array"},
      {R"({"files": ["a"]})", "files[0] must be an object"},
      {R"([1])", "must be an object"},
      {R"x({"files": [{"uql": "items.find({})"}]})x", "uql"},
      {R"({"files": [{"uql": {}}]})", "uql"},
      {R"({"files": [{"uql": {"items.find": "x"}}]})", "uql"},
      {R"({"files": [{"pattern": "a"}, {"flat": ["x"]}]})", "\"flat\" of files[1]"},
  };
  for (const Case& c : cases) {
    Result<SpecFiles> spec = ParseSpec(c.text);
    ASSERT_FALSE(spec) << c.text;
    EXPECT_NE(spec.error().message.find(c.wantInMessage), std::string::npos)
        << c.text << " gave " << spec.error().message;
  }
}

TEST(CreateSpecFromFile, ReadsFileAndRefusesMissingOrHugeFiles) {
  testsupport::TempDir dir;
  auto good = dir.WriteFile("s.json", R"({"files": [{"pattern": "r/a.zip"}]})");
  Result<SpecFiles> spec = CreateSpecFromFile(good.string());
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->Files[0].Pattern, "r/a.zip");

  EXPECT_FALSE(CreateSpecFromFile(dir.Path("missing.json").string()));

  auto huge = dir.Path("huge.json");
  {
    std::FILE* f = std::fopen(huge.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fseek(f, kMaxSpecFileSize + 1, SEEK_SET), 0);
    std::fputc(' ', f);
    std::fclose(f);
  }
  Result<SpecFiles> big = CreateSpecFromFile(huge.string());
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().message.find("too large"), std::string::npos);
}

}  // namespace
}  // namespace korvel::stavora::utils
