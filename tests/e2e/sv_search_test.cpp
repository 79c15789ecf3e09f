// sv search against the recording fake: the request, the query text and the
// printed results.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sv_support.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;
using testing::Not;

TEST(SvSearch, SendsQueryWithAgentAndApiKeyAndPrintsPaths) {
  FakeServer server;
  server.On("POST", "/api/search/uql",
            Reply::Text(200, UqlAnswer({{"repo", ".", "a.zip"}, {"repo", "a/b", "x<&>.zip"}})));
  KorvelHome home;
  ProcessResult r = RunSv(home, {"search", "repo/a/*.zip", "--props=k=v;x=y",
                                 "--url=" + server.Url("/"), "--apikey=secret-key",
                                 "--user=u", "--password=secret-pass"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<RecordedRequest> posts = RequestsOf(server, "POST");
  ASSERT_EQ(posts.size(), 1u);
  const RecordedRequest& q = posts[0];
  EXPECT_EQ(q.body,
            R"(items.find({"repo": "repo","@k": {"$match" : "v"},"@x": {"$match" : "y"},"$or": [)"
            R"({"$and": [{"path": {"$match":"a"},"name":{"$match":"*.zip"}}]},)"
            R"({"$and": [{"path": {"$match":"a/*"},"name":{"$match":"*.zip"}}]}]}))"
            R"(.include("name","repo","path","actual_md5","actual_sha1","size"))");
  EXPECT_EQ(q.Header("User-Agent"), "korvelcli/1.5.0");
  EXPECT_EQ(q.Header("X-Korvel-Sva-Api"), "secret-key");
  EXPECT_FALSE(q.HasHeader("Authorization"));
  // The ping comes first.
  EXPECT_EQ(server.Requests().at(0).method, "GET");
  EXPECT_EQ(server.Requests().at(0).target, "/");

  EXPECT_THAT(r.out, HasSubstr("[Info:] Stavora response: 200 OK\n[Info:] Found 2 artifacts.\n"));
  EXPECT_THAT(r.out, HasSubstr("\n[\n  {\n    \"path\": \"repo/a.zip\"\n  },\n  {\n    \"path\": "
                               "\"repo/a/b/x\\u003c\\u0026\\u003e.zip\"\n  }\n]\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("secret")));
}

TEST(SvSearch, BasicAuthenticationAndEmptyResult) {
  FakeServer server;
  server.On("POST", "/api/search/uql", Reply::Text(200, R"({"results": []})"));
  KorvelHome home;
  ProcessResult r =
      RunSv(home, {"s", "repo", "--recursive=false", "--url=" + server.Url("/"), "--user=u",
                   "--password=p"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Info:] Found 0 artifacts.\n[]\n"));
  RecordedRequest q = RequestsOf(server, "POST").at(0);
  EXPECT_EQ(q.Header("Authorization"), "Basic dTpw");
  EXPECT_THAT(q.body, HasSubstr(R"("$or": [{"$and": [{"path": {"$match":"."},"name":{"$match":"*"}}]}])"));
}

TEST(SvSearch, UqlEntryOfSpecFileAndOneResult) {
  FakeServer server;
  server.On("POST", "/api/search/uql", Reply::Text(200, UqlAnswer({{"r", "d", "f.zip"}})));
  KorvelHome home;
  auto spec = home.Root().WriteFile("spec.json", R"({"files": [{"uql": {
      "items.find": {
        "repo": "repo-b",
        "name": {"$match": "my file.zip"}
      }}}]})");
  ProcessResult r = RunSv(home, {"search", "--spec=" + spec.string(), "--url=" + server.Url("/")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(RequestsOf(server, "POST").at(0).body,
            R"(items.find({"repo":"repo-b","name":{"$match":"my file.zip"}}))"
            R"(.include("name","repo","path","actual_md5","actual_sha1","size"))");
  EXPECT_THAT(r.out, HasSubstr("[Info:] Found 1 artifact.\n"));
  EXPECT_THAT(r.out, HasSubstr("\"path\": \"r/d/f.zip\""));
}

TEST(SvSearch, RefusedOrMalformedAnswersEndWithOneErrorLine) {
  struct Case {
    Reply reply;
    std::string wantError;
  };
  const Case cases[] = {
      {Reply::Text(400, "bad query"), "[Error:] Stavora response: 400 Bad Request\n"},
      {Reply::Text(200, "not json"), "[Error:] "},
      {Reply::Text(200, R"({"results": {"a": 1}})"), "[Error:] Malformed search answer"},
      {Reply::Text(200, R"({"results": [{"size": "big"}]})"), "[Error:] Malformed search answer"},
  };
  for (const Case& c : cases) {
    FakeServer server;
    server.On("POST", "/api/search/uql", c.reply);
    KorvelHome home;
    ProcessResult r = RunSv(home, {"search", "repo/x", "--url=" + server.Url("/")});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr(c.wantError));
    EXPECT_EQ(r.out.find("[Error:] "), r.out.rfind("[Error:] ")) << "one error line: " << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("Found")));
  }
}

TEST(SvSearch, BadPropertySendsNoQueryAndNonBooleanRecursionReadsFalse) {
  FakeServer server;
  server.On("POST", "/api/search/uql", Reply::Text(200, R"({"results": []})"));
  KorvelHome home;
  ProcessResult r = RunSv(home, {"search", "repo", "--props=a=1;", "--url=" + server.Url("/")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("[Error:] Invalid property: \n"));
  ProcessResult rec = RunSv(home, {"search", "repo", "--recursive=no", "--url=" + server.Url("/")});
  EXPECT_EQ(rec.status, 0) << rec.out;
  ASSERT_EQ(RequestsOf(server, "POST").size(), 1u);
  EXPECT_THAT(RequestsOf(server, "POST").at(0).body, HasSubstr(R"({"$match":"."})"));
}

}  // namespace
}  // namespace korvel::testsupport
