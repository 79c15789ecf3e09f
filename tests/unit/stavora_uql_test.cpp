#include <gtest/gtest.h>

#include "stavora/utils/uql.hpp"

namespace korvel::stavora::utils {
namespace {

std::string Pairs(const std::vector<PathFilePair>& pairs) {
  std::string out;
  for (const PathFilePair& p : pairs) out += "(" + p.path + ", " + p.file + ")";
  return out;
}

TEST(CreatePathFilePairs, WorkedExamplesSpanFolderLevels) {
  struct Case {
    std::string pathPattern;  // after the repository and its "/"
    bool recursive;
    std::string want;
  };
  const Case cases[] = {
      {"*", true, "(*, *)"},
      {"*", false, "(., *)"},
      {"a.zip", true, "(., a.zip)"},
      {"dir/*", true, "(dir, *)(dir/*, *)"},
      {"a/*.zip", true, "(a, *.zip)(a/*, *.zip)"},
      {"a/*.zip", false, "(a, *.zip)"},
      {"a/b*c*d", true, "(a, b*c*d)(a/b*, *c*d)(a/b*c*, *d)"},
      {"b*c*d", true, "(., b*c*d)(b*, *c*d)(b*c*, *d)"},
      {"a/b.zip", true, "(a, b.zip)"},
      {"a/b.zip", false, "(a, b.zip)"},
      {"a/x*", true, "(a, x*)(a/x*, *)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Pairs(CreatePathFilePairs(c.pathPattern, c.recursive)), c.want)
        << c.pathPattern << " recursive=" << c.recursive;
  }
}

TEST(BuildUqlSearchQuery, ExactTextWithPropertiesAfterRepository) {
  Result<std::string> q = BuildUqlSearchQuery("repo/a/*.zip", true, "k=v;x=y", DefaultReturnFields());
  ASSERT_TRUE(q);
  EXPECT_EQ(*q,
            R"(items.find({"repo": "repo","@k": {"$match" : "v"},"@x": {"$match" : "y"},"$or": [)"
            R"({"$and": [{"path": {"$match":"a"},"name":{"$match":"*.zip"}}]},)"
            R"({"$and": [{"path": {"$match":"a/*"},"name":{"$match":"*.zip"}}]}]}))"
            R"(.include("name","repo","path","actual_md5","actual_sha1","size"))");
}

TEST(BuildUqlSearchQuery, BareRepositoryAndParenthesesAndFolders) {
  struct Case {
    std::string pattern;
    bool recursive;
    std::string wantCriteria;
  };
  const Case cases[] = {
      {"repo", true,
       R"({"repo": "repo","$or": [{"$and": [{"path": {"$match":"*"},"name":{"$match":"*"}}]}]})"},
      {"repo", false,
       R"({"repo": "repo","$or": [{"$and": [{"path": {"$match":"."},"name":{"$match":"*"}}]}]})"},
      {"repo/(a)/*.zip", false,
       R"({"repo": "repo","$or": [{"$and": [{"path": {"$match":"a"},"name":{"$match":"*.zip"}}]}]})"},
      {"repo/(a)/*.zip", true,
       R"({"repo": "repo","$or": [{"$and": [{"path": {"$match":"a"},"name":{"$match":"*.zip"}}]},)"
       R"({"$and": [{"path": {"$match":"a/*"},"name":{"$match":"*.zip"}}]}]})"},
      {"repo/a.zip", true,
       R"({"repo": "repo","$or": [{"$and": [{"path": {"$match":"."},"name":{"$match":"a.zip"}}]}]})"},
      {"repo/dir/", true,
       R"({"repo": "repo","$or": [{"$and": [{"path": {"$match":"dir"},"name":{"$match":"*"}}]},)"
       R"({"$and": [{"path": {"$match":"dir/*"},"name":{"$match":"*"}}]}]})"},
  };
  for (const Case& c : cases) {
    Result<std::string> q = BuildUqlSearchQuery(c.pattern, c.recursive, "", {"\"name\""});
    ASSERT_TRUE(q) << c.pattern;
    EXPECT_EQ(*q, "items.find(" + c.wantCriteria + ").include(\"name\")") << c.pattern;
  }
}

TEST(BuildUqlSearchQuery, QuotesAndBackslashesCannotBreakOutOfTheQuery) {
  Result<std::string> q =
      BuildUqlSearchQuery("re\"po/a\\b/x\".zip", false, "k\"=v\"},\"x", {"\"name\""});
  ASSERT_TRUE(q);
  EXPECT_EQ(*q,
            R"(items.find({"repo": "re\"po","@k\"": {"$match" : "v\"},\"x"},"$or": [)"
            R"({"$and": [{"path": {"$match":"a\\b"},"name":{"$match":"x\".zip"}}]}]}).include("name"))");
}

TEST(BuildUqlSearchQuery, MalformedPropertyFails) {
  for (const std::string props : {"a=1;", "=v", "k=", "novalue"}) {
    Result<std::string> q = BuildUqlSearchQuery("repo/a.zip", true, props, DefaultReturnFields());
    ASSERT_FALSE(q) << props;
    EXPECT_EQ(q.error().message.rfind("Invalid property: ", 0), 0u) << props;
  }
  Result<std::string> q = BuildUqlSearchQuery("repo", true, "a=1;", DefaultReturnFields());
  EXPECT_EQ(q.error().message, "Invalid property: ");
}

UqlSearchResultItem Item(std::string repo, std::string path, std::string name) {
  UqlSearchResultItem item;
  item.Repo = std::move(repo);
  item.Path = std::move(path);
  item.Name = std::move(name);
  return item;
}

TEST(GetFullUrl, RootFolderAndNestedPaths) {
  struct Case {
    UqlSearchResultItem item;
    std::string want;
  };
  const Case cases[] = {
      {Item("repo", "dir/sub", "a.zip"), "repo/dir/sub/a.zip"},
      {Item("repo", ".", "a.zip"), "repo/a.zip"},
      {Item("repo", "", "a.zip"), "repo/a.zip"},
      {Item("repo", "dir", ""), "repo/dir"},
      {Item("", "dir", "a.zip"), "dir/a.zip"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.item.GetFullUrl(), c.want);
}

TEST(ParseUqlSearchResponse, ReadsItemsIgnoringCaseAndUnknownMembers) {
  Result<UqlSearchResult> r = ParseUqlSearchResponse(
      R"({"Results": [{"REPO": "r", "path": "a/b", "name": "x.zip", "actual_md5": "m",
          "actual_sha1": "s", "size": 12, "props": {"nested": [1, {"size": "no"}]}},
          {"repo": "r2", "path": ".", "name": "y", "size": null}],
          "range": {"total": 2}})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->HasResults);
  ASSERT_EQ(r->Results.size(), 2u);
  EXPECT_EQ(r->Results[0].GetFullUrl(), "r/a/b/x.zip");
  EXPECT_EQ(r->Results[0].Actual_Md5, "m");
  EXPECT_EQ(r->Results[0].Actual_Sha1, "s");
  EXPECT_EQ(r->Results[0].Size, 12);
  EXPECT_EQ(r->Results[1].GetFullUrl(), "r2/y");
}

TEST(ParseUqlSearchResponse, EmptyAndMissingResults) {
  Result<UqlSearchResult> empty = ParseUqlSearchResponse(R"({"results": []})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->HasResults);
  EXPECT_TRUE(empty->Results.empty());
  Result<UqlSearchResult> none = ParseUqlSearchResponse("{}");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->HasResults);
}

TEST(ParseUqlSearchResponse, MalformedAnswersFail) {
  for (const char* body : {"not json", R"({"results": {}})", R"({"results": "x"})",
                           R"({"results": [1]})", R"({"results": [{"size": "12"}]})",
                           R"({"results": [{"size": 1.5}]})", R"({"results": [{"name": 3}]})",
                           R"({"results": [{"repo": ["r"]}]})", R"([])", R"({"results": [)",
                           R"({"results": [{"size": 99999999999999999999}]})",
                           R"({"results": [{"repo": "r", "path": "a"}]})",
                           R"({"results": [{"repo": "r", "path": "a", "name": ""}]})",
                           R"({"results": [{"path": ".", "name": "x"}]})"}) {
    Result<UqlSearchResult> r = ParseUqlSearchResponse(body);
    EXPECT_FALSE(r) << body;
    if (!r) {
      EXPECT_FALSE(r.error().message.empty()) << body;
    }
  }
}

}  // namespace
}  // namespace korvel::stavora::utils
