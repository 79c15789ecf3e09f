// The ov entitlements command against the recording fake: argument and
// option checks that send nothing, the scope each argument addresses, the
// method and body of each verb, what is printed on success and refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ov_fixture.hpp"

namespace korvel::e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

// Tests here register canned replies on the fixture's fake server, run the command as a child
// process through Ov, then compare exit status, output and the recorded request. Only() demands
// exactly one recorded request, so loops that call it clear the record before each run. Where
// nothing may be sent, the request count is compared with zero at the end instead. Output is
// mostly compared as a whole, so an extra line fails a test as surely as a wrong one.
class OvEntitlements : public OvFixture {};

// No reply is registered and the record is not cleared between cases, so a request from one of
// them would still show in the count at the end.
TEST_F(OvEntitlements, MalformedLinesEndWithTheirMessageBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string wrong = "Wrong number of arguments. " + kHint;
  // Ends in "Got " so that a case can append the argument as typed, as in scopeForm + "subject".
  const std::string scopeForm =
      "Argument format should be subject/repository or subject/repository/package or "
      "subject/repository/package/version. Got ";
  // A scope has two to four segments. One segment gives the scopeForm message, five (s/r/p/1.0/x)
  // give the unexpected format message, and a wrong number of arguments is reported before either.
  const Case cases[] = {
      {{"ent"}, wrong},
      {{"entitlements", "show", "s/r", "x"}, wrong},
      {{"ent", "subject"}, scopeForm + "subject"},
      {{"ent", "show", "subject", "--id=e1"}, scopeForm + "subject"},
      {{"ent", "s/r/p/1.0/x"}, "Unexpected format for argument: s/r/p/1.0/x"},
      {{"ent", "delete", "s/r/p/1.0/x", "--id=e1"}, "Unexpected format for argument: s/r/p/1.0/x"},
      {{"ent", "show", "s/r"}, "Please add the --id option"},
      {{"ent", "delete", "s/r/p"}, "Please add the --id option"},
      {{"ent", "create", "s/r", "--keys=a"}, "Please add the --access option"},
      // --id is checked before --access.
      {{"ent", "update", "s/r"}, "Please add the --id option"},
      {{"ent", "update", "s/r", "--id=e1"}, "Please add the --access option"},
      // The scope is parsed before the verb is looked at; verbs are lower case.
      {{"ent", "list", "s/r"}, "Expecting show, create, update or delete before s/r. Got list"},
      {{"ent", "Show", "s/r", "--id=e1"},
       "Expecting show, create, update or delete before s/r. Got Show"},
      {{"ent", "list", "subject"}, scopeForm + "subject"},
      // Coordinates that would address another resource than the one typed.
      {{"ent", "s//p"},
       "Invalid repository \"\": a path segment may not be empty, \".\" or \"..\""},
      {{"ent", "show", "s/r", "--id=.."},
       "Invalid entitlement id \"..\": a path segment may not be empty, \".\" or \"..\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // With a key on the line, the missing key error tested below cannot be what ends the run.
    args.push_back("--key=K");
    const ProcessResult r = Ov(args);
    EXPECT_EQ(r.status, 1) << c.message;
    // Errors are expected on standard output, and equality proves that nothing was printed besides
    // the message.
    EXPECT_EQ(r.out, "[Error:] " + c.message + "\n");
  }
  // The scope is well formed and the home holds no stored key, so the key is the one thing
  // missing.
  const ProcessResult noKey = Ov({"ent", "s/r"});
  EXPECT_EQ(noKey.status, 1);
  EXPECT_EQ(noKey.out,
            "[Error:] Please set your Ovento API key using the config command or send it as the "
            "--key option.\n");
  EXPECT_EQ(server.RequestCount(), 0u);
}

// Two segments address a repository, three a package, and a fourth is placed behind "versions".
// The trailing slash in s/r/ adds no empty package, while the empty middle segment of s//p is
// refused in the test above.
TEST_F(OvEntitlements, TheFilledCoordinatesChooseTheScope) {
  struct Case {
    std::string scope;
    std::string path;
  };
  const Case cases[] = {
      {"s/r", "/api/repos/s/r/entitlements"},
      {"s/r/", "/api/repos/s/r/entitlements"},
      {"s/r/p", "/api/packages/s/r/p/entitlements"},
      {"s/r/p/1.0", "/api/packages/s/r/p/versions/1.0/entitlements"},
      // Names are sent as themselves, never as a shorter path or a query.
      {"s/r/p#1/1.0?x", "/api/packages/s/r/p%231/versions/1.0%3Fx/entitlements"},
  };
  for (const Case& c : cases) {
    // Without this, Only() would also count the requests of the earlier cases.
    server.ClearRequests();
    server.On("GET", c.path, Reply::Text(200, "[{\"id\":\"e1\",\"access\":\"r\"}]"));
    const ProcessResult r = Ov({"ent", c.scope, "--key=K"});
    EXPECT_EQ(r.status, 0) << c.scope << r.out;
    // The one-line answer is printed indented by two spaces with its members in the order
    // received: id stays before access, though sorting by name would swap them.
    EXPECT_EQ(r.out,
              "Ovento response: 200 OK\n[\n  {\n    \"id\": \"e1\",\n    \"access\": \"r\"\n  "
              "}\n]\n")
        << c.scope;
    const RecordedRequest seen = Only();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.path, c.path);
    // The subject stands in for the user that was not given.
    EXPECT_EQ(seen.Header("Authorization"), Basic("s:K"));
  }
}

TEST_F(OvEntitlements, EachVerbSendsItsRequestAndPrintsTheAnswer) {
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string path;
    // The status the fake answers with; the status line in printed has to name the same one.
    int status;
    std::string body;  // the JSON body expected, or empty for none
    std::string printed;
  };
  // Show, update and delete address one entitlement by its id; create posts to the collection,
  // whose path has no id.
  const std::string one = "/api/packages/s/r/p/entitlements/e1";
  const Case cases[] = {
      {{"ent", "show", "s/r/p", "--id=e1"},
       "GET",
       one,
       200,
       "",
       "Ovento response: 200 OK\n{\n  \"id\": \"e1\"\n}\n"},
      // List pieces are kept untrimmed.
      {{"ent", "create", "s/r/p", "--access=rw", "--keys=a, b", "--path=dir/sub"},
       "POST",
       "/api/packages/s/r/p/entitlements",
       201,
       R"({"access":"rw","download_keys":["a"," b"],"path":"dir/sub"})",
       "Ovento response: 201 Created\n{\n  \"id\": \"e1\"\n}\n"},
      // Only the members given are sent.
      {{"ent", "update", "s/r/p", "--id=e1", "--access=r"},
       "PATCH",
       one,
       200,
       R"({"access":"r"})",
       "Ovento response: 200 OK\n{\n  \"id\": \"e1\"\n}\n"},
      {{"ent", "delete", "s/r/p", "--id=e1"}, "DELETE", one, 200, "", "Ovento response: 200 OK\n"},
  };
  for (const Case& c : cases) {
    server.ClearRequests();
    // The delete gets this JSON answer too, yet its expected output stops at the status line: a
    // delete does not print the body.
    server.On(c.method, c.path, Reply::Text(c.status, "{\"id\":\"e1\"}"));
    std::vector<std::string> args = c.args;
    // With a user given, the credentials are u:K and the subject s plays no part in them.
    args.insert(args.end(), {"--user=u", "--key=K"});
    const ProcessResult r = Ov(args);
    EXPECT_EQ(r.status, 0) << c.method << r.out;
    EXPECT_EQ(r.out, c.printed) << c.method;
    const RecordedRequest seen = Only();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.path, c.path);
    EXPECT_EQ(seen.Header("Authorization"), Basic("u:K"));
    // An empty expectation is compared as text, because parsing an empty string as JSON would
    // throw.
    if (c.body.empty()) {
      EXPECT_EQ(seen.body, "") << c.method;
    } else {
      // Comparing parsed values ignores member order and spacing. The false argument keeps a
      // malformed body from throwing: it parses to a discarded value, which cannot equal the
      // expected object.
      EXPECT_EQ(nlohmann::json::parse(seen.body, nullptr, false), nlohmann::json::parse(c.body))
          << seen.body;
    }
  }
}

// Behind the C++ escapes the typed values are r"w, k\1 and k"2. Pasted into the body unescaped,
// the quote would end its string early, so the parsed body has to give the same characters back.
TEST_F(OvEntitlements, ValuesWithQuotesStayInsideTheirStrings) {
  server.On("POST", "/api/repos/s/r/entitlements", Reply::Text(201, "{}"));
  ASSERT_EQ(Ov({"ent", "create", "s/r", "--access=r\"w", "--keys=k\\1,k\"2", "--key=K"}).status, 0);
  const nlohmann::json body = nlohmann::json::parse(Only().body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << Only().body;
  // The inner braces make an array of two strings; nlohmann builds an object from a list only when
  // its elements are themselves pairs that begin with a string.
  EXPECT_EQ(body, (nlohmann::json{{"access", "r\"w"}, {"download_keys", {"k\\1", "k\"2"}}}));
}

TEST_F(OvEntitlements, ARefusalEndsWithTheStatusAndTheServersMessageAndPrintsNothingElse) {
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string path;
    Reply reply;
    std::string message;
  };
  // The line is the status, a full stop and a space, then the server's text. With the empty 500
  // body nothing follows, so that expected message ends in a space.
  const Case cases[] = {
      {{"ent", "create", "s/r", "--access=r"},
       "POST",
       "/api/repos/s/r/entitlements",
       Reply::Text(409, "{\"message\":\"Entitlement exists\"}"),
       "409 Conflict. Entitlement exists"},
      // A show is refused with the server's message too; a body that is no
      // JSON stands in for the message.
      {{"ent", "show", "s/r", "--id=e9"},
       "GET",
       "/api/repos/s/r/entitlements/e9",
       Reply::Text(404, "no such entitlement"),
       "404 Not Found. no such entitlement"},
      {{"ent", "s/r"},
       "GET",
       "/api/repos/s/r/entitlements",
       Reply::Text(401, "{\"message\":\"bad key\"}"),
       "401 Unauthorized. bad key"},
      {{"ent", "delete", "s/r", "--id=e1"},
       "DELETE",
       "/api/repos/s/r/entitlements/e1",
       Reply::Text(500, ""),
       "500 Internal Server Error. "},
  };
  for (const Case& c : cases) {
    server.On(c.method, c.path, c.reply);
    std::vector<std::string> args = c.args;
    // A key this distinctive makes the search below meaningful; the K used elsewhere would also be
    // found in "200 OK".
    args.push_back("--key=SECRET-API-KEY");
    const ProcessResult r = Ov(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "[Error:] " + c.message + "\n");
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("SECRET-API-KEY")));
  }
}

TEST_F(OvEntitlements, AnAnswerThatBreaksOffOrNeverComesIsOneErrorLine) {
  Reply cut = Reply::Text(200, "[{\"id\":\"e1\"},{\"id\":\"e2\"}]");
  // The body has 25 characters, so a cut at 8 leaves it incomplete even though the status is a
  // plain 200.
  cut.truncateAt = 8;
  server.On("GET", "/api/repos/s/r/entitlements", cut);
  const ProcessResult broken = Ov({"ent", "s/r", "--key=K"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_THAT(broken.out, testing::StartsWith("[Error:] The answer broke off ("));
  // One newline in an output that starts with the error means no status line and no part of the
  // listing were printed.
  EXPECT_EQ(std::count(broken.out.begin(), broken.out.end(), '\n'), 1) << broken.out;

  testsupport::ProcessOptions options;
  // This run bypasses Ov, so the offer to configure has to be switched off here as well.
  options.env = {{"KORVEL_CLI_OFFER_CONFIG", "false"},
                 {"KORVEL_CLI_OVENTO_API_URL", testsupport::RefusedUrl("/api/")}};
  const ProcessResult refused = home.Run({"ov", "ent", "s/r", "--key=SECRET-API-KEY"}, options);
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.out, testing::StartsWith("[Error:] "));
  EXPECT_EQ(std::count(refused.out.begin(), refused.out.end(), '\n'), 1) << refused.out;
  EXPECT_THAT(refused.out, Not(HasSubstr("SECRET-API-KEY")));
}

TEST_F(OvEntitlements, WithLogsOnStderrTheListingsLeaveOnlyTheirJsonOnStdout) {
  // The three bodies differ so that each output shows which reply it came from.
  server.On("GET", "/api/repos/s/r/entitlements", Reply::Text(200, "[1]"));
  server.On("GET", "/api/users/u/download_keys", Reply::Text(200, "[2]"));
  server.On("GET", "/api/packages/s/r/p/logs/", Reply::Text(200, "[3]"));
  struct Case {
    std::vector<std::string> args;
    std::string json;
  };
  const Case cases[] = {
      {{"ent", "s/r"}, "[\n  1\n]\n"},
      {{"acc-keys", "--user=u"}, "[\n  2\n]\n"},
      {{"logs", "s/r/p"}, "[\n  3\n]\n"},
  };
  testsupport::ProcessOptions options;
  options.env = {{"KORVEL_CLI_LOG_TO_STDERR", "true"}};
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--key=K");
    const ProcessResult r = Ov(args, std::nullopt, options);
    EXPECT_EQ(r.status, 0) << r.err;
    // The status line that precedes the JSON in the tests above must be gone from standard output,
    // which leaves text a JSON reader can take whole.
    EXPECT_EQ(r.out, c.json) << c.args[0];
    // The line is moved rather than dropped.
    EXPECT_THAT(r.err, HasSubstr("Ovento response: 200 OK\n")) << c.args[0];
  }
}

}  // namespace
}  // namespace korvel::e2e
