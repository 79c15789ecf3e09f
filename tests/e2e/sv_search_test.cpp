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
  // Both an API key and a user with password are given, to see which one is sent.
  ProcessResult r =
      RunSv(home, {"search", "repo/a/*.zip", "--props=k=v;x=y", "--url=" + server.Url("/"),
                   "--apikey=secret-key", "--user=u", "--password=secret-pass"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<RecordedRequest> posts = RequestsOf(server, "POST");
  // One pattern gives one query, even though it covers two folder levels.
  ASSERT_EQ(posts.size(), 1u);
  const RecordedRequest& q = posts[0];
  EXPECT_EQ(q.body,
            R"(items.find({"repo": "repo","@k": {"$match" : "v"},"@x": {"$match" : "y"},"$or": [)"
            R"({"$and": [{"path": {"$match":"a"},"name":{"$match":"*.zip"}}]},)"
            R"({"$and": [{"path": {"$match":"a/*"},"name":{"$match":"*.zip"}}]}]}))"
            R"(.include("name","repo","path","actual_md5","actual_sha1","size"))");
  EXPECT_EQ(q.Header("User-Agent"), "korvelcli/1.5.0");
  EXPECT_EQ(q.Header("X-Korvel-Sva-Api"), "secret-key");
  // The API key takes precedence: no basic credentials go out beside it.
  EXPECT_FALSE(q.HasHeader("Authorization"));
  // The ping comes first.
  EXPECT_EQ(server.Requests().at(0).method, "GET");
  EXPECT_EQ(server.Requests().at(0).target, "/");

  EXPECT_THAT(r.out, HasSubstr("[Info:] Stavora response: 200 OK\n[Info:] Found 2 artifacts.\n"));
  EXPECT_THAT(r.out, HasSubstr("\n[\n  {\n    \"path\": \"repo/a.zip\"\n  },\n  {\n    \"path\": "
                               "\"repo/a/b/x\\u003c\\u0026\\u003e.zip\"\n  }\n]\n"));
  // One check covers both secrets, since "secret-key" and "secret-pass" share the word.
  EXPECT_THAT(r.out, Not(HasSubstr("secret")));
}

TEST(SvSearch, BasicAuthenticationAndEmptyResult) {
  FakeServer server;
  server.On("POST", "/api/search/uql", Reply::Text(200, R"({"results": []})"));
  KorvelHome home;
  ProcessResult r = RunSv(home, {"s", "repo", "--recursive=false", "--url=" + server.Url("/"),
                                 "--user=u", "--password=p"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Info:] Found 0 artifacts.\n[]\n"));
  RecordedRequest q = RequestsOf(server, "POST").at(0);
  // "dTpw" is the Base64 form of "u:p".
  EXPECT_EQ(q.Header("Authorization"), "Basic dTpw");
  // A bare repository name means every file in it, and with recursion off only path "." is asked
  // for, without a second alternative.
  EXPECT_THAT(q.body,
              HasSubstr(R"("$or": [{"$and": [{"path": {"$match":"."},"name":{"$match":"*"}}]}])"));
}

TEST(SvSearch, UqlEntryOfSpecFileAndOneResult) {
  FakeServer server;
  server.On("POST", "/api/search/uql", Reply::Text(200, UqlAnswer({{"r", "d", "f.zip"}})));
  KorvelHome home;
  // The spec's line breaks and indentation must vanish from the query, while the space inside "my
  // file.zip" has to survive.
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
  // The printed path comes from the server's answer, not from the query, which named repo-b.
  EXPECT_THAT(r.out, HasSubstr("\"path\": \"r/d/f.zip\""));
}

TEST(SvSearch, RefusedOrMalformedAnswersEndWithOneErrorLine) {
  struct Case {
    Reply reply;
    std::string wantError;
  };
  // In turn: a refusing status, a body that is not JSON, valid JSON whose "results" is no array,
  // and an item whose size has the wrong type.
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
    // The first and last occurrence coincide only if the marker is not repeated; the check above
    // has already shown that it is there.
    EXPECT_EQ(r.out.find("[Error:] "), r.out.rfind("[Error:] ")) << "one error line: " << r.out;
    EXPECT_THAT(r.out, Not(HasSubstr("Found")));
  }
}

TEST(SvSearch, BadPropertySendsNoQueryAndNonBooleanRecursionReadsFalse) {
  FakeServer server;
  server.On("POST", "/api/search/uql", Reply::Text(200, R"({"results": []})"));
  KorvelHome home;
  // The trailing semicolon leaves an empty second property after a=1, and so the error message
  // ends with nothing after its colon.
  ProcessResult r = RunSv(home, {"search", "repo", "--props=a=1;", "--url=" + server.Url("/")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("[Error:] Invalid property: \n"));
  ProcessResult rec = RunSv(home, {"search", "repo", "--recursive=no", "--url=" + server.Url("/")});
  EXPECT_EQ(rec.status, 0) << rec.out;
  // Both runs used the same server, so a single POST, from the second run, proves that the first
  // stopped before its query.
  ASSERT_EQ(RequestsOf(server, "POST").size(), 1u);
  // Path "." alone is the non-recursive form, so "no" was read as false.
  EXPECT_THAT(RequestsOf(server, "POST").at(0).body, HasSubstr(R"({"$match":"."})"));
}

TEST(SvSearch, HostileAnswerBytesNeverReachTheTerminal) {
  const std::string digits(5000, '9');
  // In turn: bytes that are not UTF-8 followed by a terminal escape, a number of 5000 digits, and
  // a broken document with an escape and a very long tail.
  for (const std::string& body :
       {std::string("{\"results\": [{\"repo\": \"r\", \"name\": \"\xff\xfe\x1b[2J\"}]}"),
        R"({"results": [{"repo": "r", "name": "a", "size": )" + digits + "}]}",
        "{\"results\": [] \x1b]0;" + digits}) {
    FakeServer server;
    server.On("POST", "/api/search/uql", Reply::Text(200, body));
    KorvelHome home;
    ProcessResult r = RunSv(home, {"search", "repo/x", "--url=" + server.Url("/")});
    EXPECT_EQ(r.status, 1) << r.out;
    const size_t error = r.out.find("[Error:] Malformed search answer: ");
    ASSERT_NE(error, std::string::npos) << r.out;
    // Cuts out the error line alone, from its marker to the line's end, so that the length limit
    // does not count other log lines.
    const std::string line = r.out.substr(error, r.out.find('\n', error) - error);
    EXPECT_THAT(line, HasSubstr("(at byte "));
    // The bodies with 5000 digits would exceed this if the message quoted them in full.
    EXPECT_LT(line.size(), 300u) << line;
    // Only newline and printable ASCII may pass. Bytes from 0x80 up fail whether char is signed or
    // not: they are either negative or above 0x7e.
    for (char c : r.out) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << r.out;
  }
}

TEST(SvSearch, AnswerCutShortPrintsNoResults) {
  const std::string body = UqlAnswer({{"r", "d", "a.zip"}, {"r", "d", "b.zip"}});
  FakeServer server;
  Reply cut = Reply::Text(200, body);
  // The cut falls inside the second item, so the first has arrived whole and could be printed by a
  // reader that emits items as they come.
  cut.truncateAt = body.find("b.zip");
  server.On("POST", "/api/search/uql", cut);
  KorvelHome home;
  ProcessResult r = RunSv(home, {"search", "r/d/*.zip", "--url=" + server.Url("/")});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Error:] Malformed search answer: "));
  EXPECT_THAT(r.out, Not(HasSubstr("a.zip\"")));
  EXPECT_THAT(r.out, Not(HasSubstr("Found")));
}

TEST(SvSearch, LongAnswerArrivingInManyPiecesKeepsEveryItemInOrder) {
  constexpr int kItems = 30000;
  std::vector<std::vector<std::string>> items;
  for (int i = 0; i < kItems; ++i) {
    // The running number in each name makes every item distinct, and the 97 folders vary the
    // paths.
    items.push_back({"r", "d/" + std::to_string(i % 97), "f" + std::to_string(i)});
  }
  FakeServer server;
  server.On("POST", "/api/search/uql", Reply::Text(200, UqlAnswer(items)));
  KorvelHome home;
  ProcessResult r = RunSv(home, {"search", "r", "--url=" + server.Url("/")});
  // A failure prints only the start of the output, which may hold 30000 entries.
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 2000);
  EXPECT_THAT(r.out,
              HasSubstr("[Info:] Found 30000 artifacts.\n[\n  {\n    \"path\": \"r/d/0/f0\"\n"));
  // The last item has i = 29999, and 29999 % 97 is 26, so the list must close with r/d/26/f29999.
  EXPECT_THAT(r.out, HasSubstr("\"path\": \"r/d/" + std::to_string((kItems - 1) % 97) + "/f" +
                               std::to_string(kItems - 1) + "\"\n  }\n]\n"));
  size_t printed = 0;
  // The leading newline and indentation match the entry lines of the list and nothing inside a
  // value.
  for (size_t at = r.out.find("\n    \"path\": "); at != std::string::npos;
       at = r.out.find("\n    \"path\": ", at + 1)) {
    ++printed;
  }
  EXPECT_EQ(printed, static_cast<size_t>(kItems));
}

}  // namespace
}  // namespace korvel::testsupport
