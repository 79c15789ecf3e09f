#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>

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
  Result<std::string> q =
      BuildUqlSearchQuery("repo/a/*.zip", true, "k=v;x=y", DefaultReturnFields());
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
  EXPECT_EQ(
      *q,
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
  for (const char* body :
       {"not json", R"({"results": {}})", R"({"results": "x"})", R"({"results": [1]})",
        R"({"results": [{"size": "12"}]})", R"({"results": [{"size": 1.5}]})",
        R"({"results": [{"name": 3}]})", R"({"results": [{"repo": ["r"]}]})", R"([])",
        R"({"results": [)", R"({"results": [{"size": 99999999999999999999}]})",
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

// A message that quotes an answer must stay one short line of printable
// text, whatever bytes the server sent.
bool PrintableLine(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

TEST(ParseUqlSearchResponse, FailuresNameThePositionAndQuoteOnlyAPrintableExcerpt) {
  const std::string digits(5000, '7');
  struct Case {
    std::string body;
    std::string want;  // a part of the message
  };
  const Case cases[] = {
      {R"({"results": [{"name": 3}]})",
       R"(Malformed search answer: "name" is not a string (at byte 24))"},
      {"{\"results\": [{\"repo\": \"a\xff\xfe\"}]}", "last read: '\"a\\xFF' (at byte 25)"},
      {"{\"results\": [{\"repo\": \"a\x01\"}]}", "(at byte 25)"},
      {R"({"results": [{"size": )" + digits + "}]}",
       "number overflow parsing '" + std::string(40, '7') + "...' (at byte 5022)"},
      {"{\"results\": [{\"name\": \"" + digits + "\x01\"}]}",
       "must be escaped to \\u0001; last read: '\"" + std::string(39, '7') + "...'"},
      {"{\"results\": [] " + digits, "unexpected number literal; expected '}' (at byte 5015)"},
      {"{\"" + std::string(100, '\x7f') + "\t\": 1}", "last read: '\"\\x7F\\x7F"},
  };
  for (const Case& c : cases) {
    Result<UqlSearchResult> r = ParseUqlSearchResponse(c.body);
    ASSERT_FALSE(r) << c.body.substr(0, 40);
    const std::string& message = r.error().message;
    EXPECT_NE(message.find(c.want), std::string::npos) << message;
    EXPECT_TRUE(PrintableLine(message)) << message;
    EXPECT_LT(message.size(), 300u) << message;
  }
}

TEST(ParseUqlSearchResponse, SecondResultsMemberFails) {
  Result<UqlSearchResult> r =
      ParseUqlSearchResponse(R"({"results": [{"repo": "r", "name": "a"}], "RESULTS": []})");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("\"results\" appears twice"), std::string::npos);
}

http::ResponseHead Head(int code) {
  http::ResponseHead head;
  head.code = code;
  return head;
}

const std::string kTwoItems =
    R"({"results": [{"repo": "r", "path": "a/b", "name": "x.zip", "size": 7, "actual_md5": "m"},)"
    R"( {"repo": "r", "path": ".", "name": "y.zip", "props": {"k": [1, 2]}}], "range": {}})";

TEST(UqlAnswerSink, PiecesOfAnySizeGiveTheItemsOfTheWholeAnswer) {
  for (size_t piece : {size_t{1}, size_t{3}, size_t{64}, kTwoItems.size()}) {
    std::vector<UqlSearchResultItem> items;
    UqlAnswerSink sink([&items](UqlSearchResultItem&& item) { items.push_back(std::move(item)); });
    ASSERT_TRUE(sink.Begin(Head(200)));
    for (size_t at = 0; at < kTwoItems.size(); at += piece) {
      ASSERT_TRUE(sink.Write(kTwoItems.data() + at, std::min(piece, kTwoItems.size() - at)));
    }
    Result<UqlAnswerSummary> summary = sink.Close();
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_TRUE(summary->HasResults);
    EXPECT_EQ(summary->Count, 2u);
    ASSERT_EQ(items.size(), 2u) << "piece " << piece;
    EXPECT_EQ(items[0].GetFullUrl(), "r/a/b/x.zip");
    EXPECT_EQ(items[0].Size, 7);
    EXPECT_EQ(items[0].Actual_Md5, "m");
    EXPECT_EQ(items[1].GetFullUrl(), "r/y.zip");
  }
}

TEST(UqlAnswerSink, HandsEachItemOverBeforeTheAnswerEnds) {
  std::promise<std::string> first;
  std::future<std::string> firstArrived = first.get_future();
  size_t count = 0;
  UqlAnswerSink sink([&](UqlSearchResultItem&& item) {
    if (count++ == 0) first.set_value(item.GetFullUrl());
  });
  ASSERT_TRUE(sink.Begin(Head(200)));
  const size_t cut = kTwoItems.find("{\"repo\": \"r\", \"path\": \".\"");
  ASSERT_TRUE(sink.Write(kTwoItems.data(), cut));
  ASSERT_EQ(firstArrived.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(firstArrived.get(), "r/a/b/x.zip");
  ASSERT_TRUE(sink.Write(kTwoItems.data() + cut, kTwoItems.size() - cut));
  Result<UqlAnswerSummary> summary = sink.Close();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(count, 2u);
}

TEST(UqlAnswerSink, MalformedAnswerRefusesTheRestOfTheBody) {
  UqlAnswerSink sink([](UqlSearchResultItem&&) {});
  ASSERT_TRUE(sink.Begin(Head(200)));
  const std::string start = R"({"results": 5)";
  ASSERT_TRUE(sink.Write(start.data(), start.size()));
  // The queue holds a few MiB at most, so a refusal must come within these.
  const std::string padding(1 << 20, ' ');
  bool refused = false;
  for (int i = 0; i < 16 && !refused; ++i) refused = !sink.Write(padding.data(), padding.size());
  EXPECT_TRUE(refused);
  ASSERT_TRUE(sink.Failure());
  EXPECT_NE(sink.Failure()->find("\"results\" is not an array"), std::string::npos);
  Result<UqlAnswerSummary> summary = sink.Close();
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message, *sink.Failure());
}

TEST(UqlAnswerSink, CutAnswerFailingConsumerAndRefusedStatusEndInAFailure) {
  const std::string half = kTwoItems.substr(0, kTwoItems.find("], \"range\""));
  {
    UqlAnswerSink sink([](UqlSearchResultItem&&) {});
    ASSERT_TRUE(sink.Begin(Head(200)));
    ASSERT_TRUE(sink.Write(half.data(), half.size()));
    Result<UqlAnswerSummary> summary = sink.Close();
    ASSERT_FALSE(summary);
    EXPECT_NE(summary.error().message.find("unexpected end of input"), std::string::npos)
        << summary.error().message;
  }
  {
    // A consumer's exception stays on the reading thread.
    UqlAnswerSink sink([](UqlSearchResultItem&&) { throw std::runtime_error("no room"); });
    ASSERT_TRUE(sink.Begin(Head(200)));
    (void)sink.Write(kTwoItems.data(), kTwoItems.size());
    Result<UqlAnswerSummary> summary = sink.Close();
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message, "Cannot read the search answer: no room");
  }
  {
    UqlAnswerSink sink([](UqlSearchResultItem&&) {});
    EXPECT_FALSE(sink.Begin(Head(404)));
    EXPECT_FALSE(sink.Close());
  }
}

}  // namespace
}  // namespace korvel::stavora::utils
