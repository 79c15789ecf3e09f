// The ov url-sign, gpg-sign-file, gpg-sign-ver and logs commands against the
// recording fake: paths, the signing and passphrase bodies, what is printed
// on success and refusal, and the local file of a fetched log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ov_fixture.hpp"

namespace korvel::e2e {
namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing::Not;

// Each test registers canned replies on the fake server, runs a korvel ov command through Ov and
// then compares exit status, printed text and the recorded request. The output is mostly compared
// whole, so an extra or reordered line fails a test. Only() yields the request of the run just
// made, which is why loops clear the recorded ones before each case. No run passes a user, so the
// expected credentials take the subject s of the path as the user name. The log tests also check
// the work folder, where fetched files land.
class OvSigning : public OvFixture {};

// An option that was not given leaves no member in the body, and with no options at all the body
// is empty rather than {}. Numbers stay strings: --valid-for=3600 becomes "3600".
TEST_F(OvSigning, SigningBodyHoldsOnlyTheGivenOptionsAsStrings) {
  server.On("POST", "/api/signed_url/s/r/dir/a.zip", Reply::Text(200, R"({"url":"https://x"})"));
  struct Case {
    std::vector<std::string> options;
    std::string body;  // parsed as JSON unless empty
  };
  // The last case has quotes inside a value, which must be escaped for the body to remain valid
  // JSON.
  const Case cases[] = {
      {{}, ""},
      {{"--valid-for=3600"}, R"({"valid_for_secs":"3600"})"},
      {{"--expiry=1700000000000", "--callback-id=id", "--callback-email=a@b",
        "--callback-url=https://c", "--callback-method=PUT"},
       R"({"expiry":"1700000000000","callback_id":"id","callback_email":"a@b",
           "callback_url":"https://c","callback_method":"PUT"})"},
      {{"--callback-id=say \"x\""}, R"({"callback_id":"say \"x\""})"},
  };
  for (const Case& c : cases) {
    // The registered reply stays in force for all cases; only the recorded requests are dropped,
    // so that Only() finds this case's request alone.
    server.ClearRequests();
    std::vector<std::string> args = {"us", "s/r/dir/a.zip", "--key=K"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult r = Ov(args);
    ASSERT_EQ(r.status, 0) << r.out;
    // The server's compact reply is printed indented by two spaces, after the status line.
    EXPECT_EQ(r.out,
              "[Info:] Signing URL for: s/r/dir/a.zip\n[Info:] Ovento response: 200 OK\n{\n  "
              "\"url\": \"https://x\"\n}\n");
    const RecordedRequest seen = Only();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.Header("Authorization"), Basic("s:K"));
    // Empty text is not valid JSON and json::parse would throw on it, so this case compares plain
    // text.
    if (c.body.empty()) {
      EXPECT_EQ(seen.body, "");
    } else {
      // Comparing parsed values leaves member order and spacing free, unlike the GPG test, which
      // fixes the exact text.
      EXPECT_EQ(json::parse(seen.body), json::parse(c.body));
    }
  }
}

TEST_F(OvSigning, ARefusedSigningRequestFailsWithTheServersReason) {
  // The reason comes from the message member of the reply: the error line joins the status, a full
  // stop and "expired", without the surrounding JSON.
  server.On("POST", "/api/signed_url/s/r/a.zip", Reply::Text(400, R"({"message":"expired"})"));
  ProcessResult r = Ov({"url-sign", "s/r/a.zip", "--key=K"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "[Info:] Signing URL for: s/r/a.zip\n[Error:] 400 Bad Request. expired\n");
}

TEST_F(OvSigning, GpgSigningSendsThePassphraseBodyOrNone) {
  // A file keeps its path within the repository, while for a version the command puts "versions"
  // before the last part: s/r/p/1.0 is posted to s/r/p/versions/1.0.
  server.On("POST", "/api/gpg/s/r/dir/a.zip", Reply::Text(200, "{}"));
  server.On("POST", "/api/gpg/s/r/p/versions/1.0", Reply::Text(200, "{}"));
  struct Case {
    std::vector<std::string> args;
    std::string passphrase;  // empty: no --passphrase
    std::string path;
    std::string log;
    std::string body;
  };
  // The log text drops what the path already implies: s/r/dir/a.zip is shown as dir/a.zip, and
  // s/r/p/1.0 as 1.0. The last case needs both a quote and a backslash escaped.
  const Case cases[] = {
      {{"gsf", "s/r/dir/a.zip"}, "", "/api/gpg/s/r/dir/a.zip", "GPG signing file: dir/a.zip", ""},
      {{"gpg-sign-file", "s/r/dir/a.zip"},
       "open sesame",
       "/api/gpg/s/r/dir/a.zip",
       "GPG signing file: dir/a.zip",
       R"({ "passphrase": "open sesame" })"},
      {{"gsv", "s/r/p/1.0"},
       "pw",
       "/api/gpg/s/r/p/versions/1.0",
       "GPG signing version: 1.0",
       R"({ "passphrase": "pw" })"},
      {{"gsv", "s/r/p/1.0"},
       "a\"b\\c",
       "/api/gpg/s/r/p/versions/1.0",
       "GPG signing version: 1.0",
       R"({ "passphrase": "a\"b\\c" })"},
  };
  for (const Case& c : cases) {
    server.ClearRequests();
    std::vector<std::string> args = c.args;
    args.push_back("--key=K");
    // Name and value form one argument, so the space in "open sesame" does not split it. For an
    // empty passphrase the option is left out altogether, which must give an empty body.
    if (!c.passphrase.empty()) args.push_back("--passphrase=" + c.passphrase);
    ProcessResult r = Ov(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "[Info:] " + c.log + "\n[Info:] Ovento response: 200 OK\n{}\n");
    const RecordedRequest seen = Only();
    EXPECT_EQ(seen.target, c.path);
    // The text is compared character by character, including the spaces inside the braces.
    EXPECT_EQ(seen.body, c.body);
    // The exact text is also a JSON object holding the passphrase as typed.
    if (!c.passphrase.empty()) {
      EXPECT_EQ(json::parse(seen.body), (json{{"passphrase", c.passphrase}}));
    }
  }
}

TEST_F(OvSigning, ARefusedGpgSigningFailsWithTheServersMessage) {
  server.On("POST", "/api/gpg/s/r/p/versions/1.0",
            Reply::Text(400, R"({"message":"wrong passphrase"})"));
  ProcessResult r = Ov({"gsv", "s/r/p/1.0", "--key=K", "--passphrase=TOPSECRET"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "[Info:] GPG signing version: 1.0\n[Error:] 400 Bad Request. wrong passphrase\n");
  // The passphrase must not leak into the output even when the server refuses it.
  EXPECT_THAT(r.out, Not(HasSubstr("TOPSECRET")));
}

// Here the status line has no [Info:] prefix, unlike the signing commands.
TEST_F(OvSigning, LogsListPrintsTheStatusLineThenTheList) {
  server.On("GET", "/api/packages/s/r/p/logs/",
            Reply::Text(200, R"([{"name":"downloads-2024-01-01.csv"}])"));
  ProcessResult r = Ov({"logs", "s/r/p", "--key=K"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.out,
      "Ovento response: 200 OK\n[\n  {\n    \"name\": \"downloads-2024-01-01.csv\"\n  }\n]\n");
  EXPECT_EQ(Only().Header("Authorization"), Basic("s:K"));

  // This reply has to take the place of the earlier one for the same path, so that the second run,
  // through the short name l, is refused. The status then moves into the error line and no list
  // follows.
  server.On("GET", "/api/packages/s/r/p/logs/", Reply::Text(403, R"({"message":"not yours"})"));
  r = Ov({"l", "s/r/p", "--key=K"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "[Error:] 403 Forbidden. not yours\n");
}

TEST_F(OvSigning, ALogIsFetchedIntoAFileOfItsName) {
  server.On("GET", "/api/packages/s/r/p/logs/downloads.csv",
            Reply::Text(200, "time,client,path\n"));
  // A file of that name with other content shows that the fetched log replaces it instead of being
  // appended or refused.
  work.WriteFile("downloads.csv", "old");
  ProcessResult r = Ov({"logs", "download", "s/r/p", "downloads.csv", "--key=K"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The log's content goes to the file alone; the output holds just the status.
  EXPECT_EQ(r.out, "Ovento response: 200 OK\n");
  EXPECT_EQ(work.ReadFile("downloads.csv"), "time,client,path\n");
}

TEST_F(OvSigning, AMissingOrBrokenLogLeavesNoFileAndTouchesNone) {
  server.On("GET", "/api/packages/s/r/p/logs/missing.csv",
            Reply::Text(404, R"({"message":"no such log"})"));
  ProcessResult r = Ov({"logs", "download", "s/r/p", "missing.csv", "--key=K"});
  EXPECT_EQ(r.status, 1);
  // For a failed download the error line holds the status without the server's message, so "no
  // such log" is not expected here.
  EXPECT_EQ(r.out, "[Error:] 404 Not Found\n");
  EXPECT_FALSE(std::filesystem::exists(work.Path("missing.csv")));

  // The reply starts as a success with 10000 bytes but is cut at 100, so the failure shows only
  // while the body is being read.
  Reply cut = Reply::Text(200, std::string(10000, 'x'));
  cut.truncateAt = 100;
  server.On("GET", "/api/packages/s/r/p/logs/kept.csv", cut);
  work.WriteFile("kept.csv", "mine");
  r = Ov({"logs", "download", "s/r/p", "kept.csv", "--key=K"});
  EXPECT_EQ(r.status, 1);
  // The wording of a broken transfer is left open; what counts is that it is reported once.
  EXPECT_EQ(Count(r.out, "[Error:] "), 1) << r.out;
  // The old content must survive, so the partial body may not be written straight over the
  // existing file.
  EXPECT_EQ(work.ReadFile("kept.csv"), "mine");
  // The single entry is kept.csv itself. A partial or temporary file left by either download would
  // raise the count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace korvel::e2e
