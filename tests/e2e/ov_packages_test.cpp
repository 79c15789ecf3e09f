// The ov package and version commands against the recording fake: the
// method, path, body and authentication of each request, what is logged
// and printed on success and on refusal, "_latest", the subject as user,
// and the delete confirmations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ov_fixture.hpp"
#include "support/terminal.hpp"

namespace korvel::e2e {
namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing::Not;

// Each test sets up the fake server's replies where it needs them, runs the command as a child
// process and checks its exit status, its output or the request that was recorded. Only() demands
// exactly one recorded request, so tests clear the record between runs, and tests of lines that
// must send nothing end by comparing the request count with zero. Ov points the child at the fake
// and switches the offer to configure off; tests that need the offer, a terminal or a dead address
// start the child themselves. Stored settings come from a file or from typed answers in the test's
// own home.
class OvPackages : public OvFixture {};

const std::string kAnswer = R"({"name":"p","versions":["1.0"]})";
// kAnswer as the command prints it, indented by two spaces and closed by a newline. The two have
// to change together.
const std::string kIndented = "{\n  \"name\": \"p\",\n  \"versions\": [\n    \"1.0\"\n  ]\n}\n";

// The table mixes short and long command names. A user is given, so the subject s must not appear
// in the credentials.
TEST_F(OvPackages, EachOperationSendsItsRequestAndShowsTheAnswer) {
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string path;
    // Used as the fake's reply; the status line in out has to name the same status.
    int status;
    std::string out;  // everything printed, in order
  };
  // A creation posts to the parent, so s/r/p goes to /api/packages/s/r and the name travels in the
  // body. Shows print no status line, deletes print no body, and publishing uses a content path
  // without the "versions" segment.
  const Case cases[] = {
      {{"ps", "s/r/p"},
       "GET",
       "/api/packages/s/r/p",
       200,
       "[Info:] Getting package: p\n" + kIndented},
      {{"package-create", "s/r/p"},
       "POST",
       "/api/packages/s/r",
       201,
       "[Info:] Creating package: p\n[Info:] Ovento response: 201 Created\n" + kIndented},
      {{"pu", "s/r/p", "--desc=d"},
       "PATCH",
       "/api/packages/s/r/p",
       200,
       "[Info:] Updating package: p\n[Info:] Ovento response: 200 OK\n" + kIndented},
      {{"pd", "s/r/p", "--quiet=true"},
       "DELETE",
       "/api/packages/s/r/p",
       200,
       "[Info:] Deleting package: p\n[Info:] Ovento response: 200 OK\n"},
      {{"vs", "s/r/p/1.0"},
       "GET",
       "/api/packages/s/r/p/versions/1.0",
       200,
       "[Info:] Getting version: 1.0\n" + kIndented},
      {{"vc", "s/r/p/1.0"},
       "POST",
       "/api/packages/s/r/p/versions",
       201,
       "[Info:] Creating version: 1.0\n[Info:] Ovento response: 201 Created\n" + kIndented},
      {{"version-update", "s/r/p/1.0", "--vcs-tag=v1"},
       "PATCH",
       "/api/packages/s/r/p/versions/1.0",
       200,
       "[Info:] Updating version: 1.0\n[Info:] Ovento response: 200 OK\n" + kIndented},
      {{"vd", "s/r/p/1.0", "--quiet=TRUE"},
       "DELETE",
       "/api/packages/s/r/p/versions/1.0",
       200,
       "[Info:] Deleting version: 1.0\n[Info:] Ovento response: 200 OK\n"},
      {{"vp", "s/r/p/1.0"},
       "POST",
       "/api/content/s/r/p/1.0/publish",
       200,
       "[Info:] Publishing version: 1.0\n[Info:] Ovento response: 200 OK\n" + kIndented},
  };
  for (const Case& c : cases) {
    server.ClearRequests();
    // Deletes receive kAnswer as well, which is what makes the absence of a body in their output a
    // real check.
    server.On(c.method, c.path, Reply::Text(c.status, kAnswer));
    std::vector<std::string> args = c.args;
    args.push_back("--key=K");
    args.push_back("--user=u");
    ProcessResult r = Ov(args);
    EXPECT_EQ(r.status, 0) << c.args[0] << "\n" << r.out;
    EXPECT_EQ(r.out, c.out) << c.args[0];
    RecordedRequest seen = Only();
    EXPECT_EQ(seen.method, c.method) << c.args[0];
    EXPECT_EQ(seen.target, c.path) << c.args[0];
    EXPECT_EQ(seen.Header("Authorization"), Basic("u:K")) << c.args[0];
    EXPECT_FALSE(seen.HasHeader("X-Korvel-Sva-Api")) << c.args[0];
  }
}

// List options are split at commas without trimming, so " a, b" becomes " a" and " b", and a
// single value such as mine still becomes an array. TRUE and False are sent as the lower case
// strings "true" and "false", not as JSON booleans.
TEST_F(OvPackages, PackageBodyHoldsTheGivenOptionsWithListsAsArrays) {
  server.On("POST", "/api/packages/s/r", Reply::Text(201, "{}"));
  ProcessResult r =
      Ov({"pc", "s/r/tool", "--key=K", "--licenses=MIT,Apache-2.0", "--labels= a, b",
          "--cust-licenses=mine", "--vcs-url=https://v", "--pub-dn=TRUE", "--pub-stats=False",
          "--desc=say \"hi\"", "--website-url=https://w", "--issuetracker-url=https://i",
          "--github-repo=o/r", "--github-rel-notes=NOTES.md"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(json::parse(Only().body), (json{{"name", "tool"},
                                            {"licenses", {"MIT", "Apache-2.0"}},
                                            {"labels", {" a", " b"}},
                                            {"custom_licenses", {"mine"}},
                                            {"vcs_url", "https://v"},
                                            {"public_download_numbers", "true"},
                                            {"public_stats", "false"},
                                            {"desc", "say \"hi\""},
                                            {"website_url", "https://w"},
                                            {"issue_tracker_url", "https://i"},
                                            {"github_repo", "o/r"},
                                            {"github_release_notes_file", "NOTES.md"}}));
}

TEST_F(OvPackages, PackageLicensesDefaultToTheStoredOnes) {
  // An output stream does not create folders, so this one has to exist before the file is opened.
  std::filesystem::create_directories(home.Home() / ".korvel");
  {
    // The block ends the stream's life, so the file is flushed and closed before the child reads
    // it.
    std::ofstream conf(home.Home() / ".korvel" / "korvel-cli.conf");
    conf << R"({"ovento": {"user": "stored", "key": "SK", "defPackageLicense": "MIT,BSD"}})";
  }
  server.On("PATCH", "/api/packages/s/r/p", Reply::Text(200, "{}"));
  // Neither a key nor a user is on the line; both come from the file, as does the license list,
  // which is split at its comma.
  ASSERT_EQ(Ov({"pu", "s/r/p"}).status, 0);
  EXPECT_EQ(json::parse(Only().body), (json{{"name", "p"}, {"licenses", {"MIT", "BSD"}}}));
  EXPECT_EQ(Only().Header("Authorization"), Basic("stored:SK"));

  server.ClearRequests();
  // A given option replaces the stored licenses and is not added to them.
  ASSERT_EQ(Ov({"pu", "s/r/p", "--licenses=GPL-3.0"}).status, 0);
  EXPECT_EQ(json::parse(Only().body), (json{{"name", "p"}, {"licenses", {"GPL-3.0"}}}));
}

// The offer runs inside the package command itself, so the answers must be stored and then used by
// the same process for its request.
TEST_F(OvPackages, LicensesConfiguredThroughTheFirstUseOfferReachThePackage) {
  server.On("POST", "/api/packages/s/r", Reply::Text(201, "{}"));
  testsupport::ProcessOptions options;
  // Ov is not used because it would switch the offer off.
  options.env = {{"KORVEL_CLI_OVENTO_API_URL", server.Url("/api/")}};
  // The pairs give the prompt to wait for and the line to type, in the order the command asks.
  testsupport::TerminalResult r =
      testsupport::RunOnTerminal(home, {"ov", "pc", "s/r/p"}, options,
                                 {{"Configure now? (y/n): ", "y"},
                                  {"User: ", "u"},
                                  {"Key: ", "typed-key", true},
                                  {"\nDefault package licenses: ", "MIT,BSD"}});
  // Checked first, because the status and request mean little if the dialogue did not run to its
  // end.
  ASSERT_TRUE(r.completed) << r.transcript;
  EXPECT_EQ(r.status, 0) << r.transcript;
  EXPECT_EQ(json::parse(Only().body), (json{{"name", "p"}, {"licenses", {"MIT", "BSD"}}}));
  EXPECT_EQ(Only().Header("Authorization"), Basic("u:typed-key"));
}

TEST_F(OvPackages, VersionBodiesHoldTheGivenOptions) {
  server.On("POST", "/api/packages/s/r/p/versions", Reply::Text(201, "{}"));
  ASSERT_EQ(Ov({"vc", "s/r/p/2.0", "--key=K", "--github-tag-rel-notes=TRUE", "--desc=d",
                "--released=2024-01-02T03:04:05.000Z", "--github-rel-notes=N.md", "--vcs-tag=v2"})
                .status,
            0);
  // VcsTag is spelled with capitals, unlike the other members here, and the flag is again sent as
  // a string.
  EXPECT_EQ(json::parse(Only().body), (json{{"name", "2.0"},
                                            {"github_use_tag_release_notes", "true"},
                                            {"desc", "d"},
                                            {"released", "2024-01-02T03:04:05.000Z"},
                                            {"github_release_notes_file", "N.md"},
                                            {"VcsTag", "v2"}}));
  server.ClearRequests();
  server.On("POST", "/api/content/s/r/p/2.0/publish", Reply::Text(200, "{}"));
  ASSERT_EQ(Ov({"vp", "s/r/p/2.0", "--key=K"}).status, 0);
  // Publishing sends an empty body and not an empty JSON object.
  EXPECT_EQ(Only().body, "");
}

// With three segments the version is missing, so "_latest" takes its place in the path and the log
// line says "latest version" without a name.
TEST_F(OvPackages, WithoutAUserTheSubjectAuthenticates) {
  server.On("GET", "/api/packages/acme/r/p/versions/_latest", Reply::Text(200, "{}"));
  ProcessResult r = Ov({"vs", "acme/r/p", "--key=K"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "[Info:] Getting latest version\n{}\n");
  EXPECT_EQ(Only().Header("Authorization"), Basic("acme:K"));
}

// Refused shows end with the bare status line, while the other commands add the server's message
// after a full stop.
TEST_F(OvPackages, RefusalsFailWithTheirStatusAndPrintNoBody) {
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string path;
    Reply reply;
    std::string error;
  };
  // The capital M is deliberate input: the message is found under "Message" as well as under
  // "message".
  const Reply missing = Reply::Text(404, R"({"Message":"Package 'p' was not found"})");
  // A vc answered with 200 counts as refused, because a creation needs 201. A body that is no JSON
  // stands in for the message, and JSON without one, as in the 409 case, leaves nothing after the
  // full stop.
  const Case cases[] = {
      {{"ps", "s/r/p"}, "GET", "/api/packages/s/r/p", missing, "Ovento response: 404 Not Found"},
      {{"vs", "s/r/p/1"},
       "GET",
       "/api/packages/s/r/p/versions/1",
       missing,
       "Ovento response: 404 Not Found"},
      {{"pd", "s/r/p", "--quiet=1"},
       "DELETE",
       "/api/packages/s/r/p",
       missing,
       "404 Not Found. Package 'p' was not found"},
      {{"pd", "s/r/p", "--quiet=1"},
       "DELETE",
       "/api/packages/s/r/p",
       Reply::Text(500, "backend down"),
       "500 Internal Server Error. backend down"},
      {{"pu", "s/r/p"},
       "PATCH",
       "/api/packages/s/r/p",
       Reply::Text(400, R"({"message":"bad name"})"),
       "400 Bad Request. bad name"},
      {{"vc", "s/r/p/1"},
       "POST",
       "/api/packages/s/r/p/versions",
       Reply::Text(200, R"({"message":"not created"})"),
       "200 OK. not created"},
      {{"vu", "s/r/p/1"},
       "PATCH",
       "/api/packages/s/r/p/versions/1",
       missing,
       "404 Not Found. Package 'p' was not found"},
      {{"vd", "s/r/p/1", "--quiet=t"},
       "DELETE",
       "/api/packages/s/r/p/versions/1",
       Reply::Text(409, R"({"other":1})"),
       "409 Conflict. "},
      {{"vp", "s/r/p/1"},
       "POST",
       "/api/content/s/r/p/1/publish",
       missing,
       "404 Not Found. Package 'p' was not found"},
  };
  for (const Case& c : cases) {
    // Both pd cases use the same method and path, so the later reply has to take the place of the
    // earlier one. The record is not cleared because the requests are not read back here.
    server.On(c.method, c.path, c.reply);
    std::vector<std::string> args = c.args;
    args.push_back("--key=K");
    ProcessResult r = Ov(args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    // A substring is enough, since a progress line may come before the error.
    EXPECT_THAT(r.out, HasSubstr("[Error:] " + c.error + "\n")) << c.args[0];
    EXPECT_THAT(r.out, Not(HasSubstr("Ovento response: " + c.reply.body))) << c.args[0];
    // The status of a refusal must not also be logged as an ordinary response.
    EXPECT_THAT(r.out, Not(HasSubstr("[Info:] Ovento response"))) << c.args[0];
  }
}

// For packages a 409 counts as success: the exit status is 0, the status is logged as information
// and the server's body is printed.
TEST_F(OvPackages, AnExistingPackageIsShownLikeACreation) {
  server.On("POST", "/api/packages/s/r", Reply::Text(409, R"({"message":"exists"})"));
  ProcessResult r = Ov({"pc", "s/r/p", "--key=K"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "[Info:] Creating package: p\n[Info:] Ovento response: 409 Conflict\n{\n  \"message\": "
            "\"exists\"\n}\n");
}

// The exception made for 409 does not stretch to other refusals. The progress line is already out
// when the error follows it.
TEST_F(OvPackages, ACreationRefusedForAnotherReasonFails) {
  server.On("POST", "/api/packages/s/r", Reply::Text(404, R"({"message":"no such repo"})"));
  ProcessResult r = Ov({"pc", "s/r/p", "--key=K"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "[Info:] Creating package: p\n[Error:] 404 Not Found. no such repo\n");
}

TEST_F(OvPackages, AnswersThatAreNoJsonArePrintedAsTheyCame) {
  server.On("GET", "/api/packages/s/r/p", Reply::Text(200, "plain <text>"));
  ProcessResult r = Ov({"ps", "s/r/p", "--key=K"});
  EXPECT_EQ(r.status, 0);
  // The text is passed on unchanged except for the newline added at its end.
  EXPECT_EQ(r.out, "[Info:] Getting package: p\nplain <text>\n");
}

TEST_F(OvPackages, NoAnswerFailsWithOneErrorLine) {
  testsupport::ProcessOptions options;
  options.env = {{"KORVEL_CLI_OFFER_CONFIG", "false"},
                 {"KORVEL_CLI_OVENTO_API_URL", testsupport::RefusedUrl("/api/")}};
  // Started directly, since the API address has to be one that refuses connections and not the
  // fake's.
  ProcessResult r = home.Run({"ov", "pu", "s/r/p", "--key=SECRETKEY"}, options);
  EXPECT_EQ(r.status, 1);
  // The error is counted instead of comparing the whole output, as its wording depends on how the
  // connection failed.
  EXPECT_EQ(Count(r.out, "[Error:] "), 1) << r.out;
  EXPECT_THAT(r.out, Not(HasSubstr("SECRETKEY")));
}

TEST_F(OvPackages, AnAnswerCutShortFailsInsteadOfShowingPart) {
  // The body is 20 + 5000 + 2 = 5022 characters long, far beyond the cut at 40, and its opening
  // would be recognizable if a part were printed.
  Reply cut = Reply::Text(200, R"({"name":"p","desc":")" + std::string(5000, 'x') + "\"}");
  cut.truncateAt = 40;
  server.On("GET", "/api/packages/s/r/p", cut);
  server.On("POST", "/api/packages/s/r", cut);
  // Covers a show and a creation, which print different lines before the body.
  for (const char* command : {"ps", "pc"}) {
    ProcessResult r = Ov({command, "s/r/p", "--key=K"});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(Count(r.out, "[Error:] "), 1) << r.out;
    // Looks for the opening of the unindented body.
    EXPECT_THAT(r.out, Not(HasSubstr("{\"name\""))) << r.out;
  }
}

TEST_F(OvPackages, CoordinatesThatNameNoItemAreRefusedBeforeAnyRequest) {
  // An empty, "." or ".." segment is refused in the subject, repository or package position
  // because, once resolved, the path could address another resource.
  for (const char* item : {"s//p", "s/../p", "s/r/."}) {
    ProcessResult r = Ov({"ps", item, "--key=K"});
    EXPECT_EQ(r.status, 1) << item;
    EXPECT_EQ(Count(r.out, "[Error:] "), 1) << r.out;
  }
  // One segment is too few even for vs, which can do without a version.
  ProcessResult single = Ov({"vs", "subject", "--key=K"});
  EXPECT_EQ(single.status, 1);
  EXPECT_EQ(server.RequestCount(), 0u);
}

// Unencoded, the question mark would start a query and the hash sign a fragment, cutting the
// package name short. They are sent as %3F and %23, and the semicolon as %3B.
TEST_F(OvPackages, SegmentsAreSentAsNamesNotAsAddressSyntax) {
  server.On("GET", "/api/packages/s/r/p%3Fx%23y/versions/1%3B2", Reply::Text(200, "{}"));
  EXPECT_EQ(Ov({"vs", "s/r/p?x#y/1;2", "--key=K"}).status, 0);
  EXPECT_EQ(Only().target, "/api/packages/s/r/p%3Fx%23y/versions/1%3B2");
}

TEST_F(OvPackages, DeletesAskFirstAndSendNothingUnlessConfirmed) {
  server.On("DELETE", "/api/packages/s/r/p", Reply::Text(200, R"({"message":"success"})"));
  server.On("DELETE", "/api/packages/s/r/p/versions/1.0", Reply::Text(200, "{}"));
  struct Case {
    // No value means that the child is given no input text, which differs from an empty line.
    std::optional<std::string> input;
    bool sent;
  };
  // y and yes confirm in upper, lower or mixed case, and YeS does so even without a newline.
  // Everything else here declines: an empty line, another word such as sure, or no input.
  const Case cases[] = {{"y\n", true},   {"Y\n", true},     {"yes\n", true},
                        {"YeS", true},   {"n\n", false},    {"\n", false},
                        {"no\n", false}, {"sure\n", false}, {std::nullopt, false}};
  for (const Case& c : cases) {
    const std::string shown = c.input ? *c.input : "<no input>";
    server.ClearRequests();
    ProcessResult r = Ov({"pd", "s/r/p", "--key=K"}, c.input);
    // Declining is not an error, so the status is 0 whether or not the request is sent.
    EXPECT_EQ(r.status, 0) << shown;
    // rfind with position 0 can match only at the very start, so this checks that the output
    // begins with the question.
    EXPECT_EQ(r.out.rfind("Delete package p? (y/n): ", 0), 0u) << shown << r.out;
    EXPECT_EQ(server.RequestCount(), c.sent ? 1u : 0u) << shown;

    server.ClearRequests();
    r = Ov({"vd", "s/r/p/1.0", "--key=K"}, c.input);
    EXPECT_EQ(r.status, 0) << shown;
    EXPECT_EQ(r.out.rfind("Delete version 1.0 of package p? (y/n): ", 0), 0u) << shown << r.out;
    EXPECT_EQ(server.RequestCount(), c.sent ? 1u : 0u) << shown;
  }
}

TEST_F(OvPackages, DeletesOfMalformedCoordinatesFailBeforeAsking) {
  // A version delete needs a filled fourth segment, so both s/r/p and s/r/p/ are refused; falling
  // back to the package or the latest version would delete something that was not named.
  const std::vector<std::string> cases[] = {
      {"vd", "s/r/p"}, {"vd", "s/r/p/"}, {"vd", "s/r/p/.."}, {"vd", "s//p/1.0"},
      {"pd", "s/r/."}, {"pd", "s//p"},   {"pd", "/r/p"},
  };
  // Taken by value so that the key can be appended to a copy of the constant case.
  for (std::vector<std::string> args : cases) {
    args.push_back("--key=K");
    // The input would confirm a question if one were asked, so a check that came too late would
    // end in a request.
    ProcessResult r = Ov(args, "y\n");
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_THAT(r.out, Not(HasSubstr("(y/n)"))) << r.out;
    EXPECT_EQ(Count(r.out, "[Error:] "), 1) << r.out;
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(OvPackages, MalformedCoordinatesFailBeforeTheOfferToConfigure) {
  // These lists begin with "ov" because they go to home.Run directly. They hold no key, so
  // well-formed coordinates would lead to the offer.
  const std::vector<std::string> cases[] = {
      {"ov", "ps", "s//p"},    {"ov", "pc", "s/r/.."},
      {"ov", "pu", "./r/p"},   {"ov", "vs", "s/r"},
      {"ov", "vs", "s/r/p/."}, {"ov", "vc", "s//p/1"},
      {"ov", "vu", "s/r/p"},   {"ov", "vp", "s/r/p/"},
      {"ov", "gsv", "s/r/p"},  {"ov", "us", "s/r/a//b.zip"},
      {"ov", "gsf", "s/r/"},   {"ov", "logs", "s//p"},
      {"ov", "logs"},          {"ov", "logs", "get", "s/r/p", "a.csv"},
  };
  testsupport::ProcessOptions options;
  options.env = {{"KORVEL_CLI_OVENTO_API_URL", server.Url("/api")}};
  // A value inherited from the surroundings could switch the offer off and make the check for it
  // meaningless.
  options.unsetEnv = {"KORVEL_CLI_OFFER_CONFIG"};
  for (const std::vector<std::string>& args : cases) {
    ProcessResult r = home.Run(args, options);
    EXPECT_EQ(r.status, 1) << args[1] << " " << args[2];
    EXPECT_THAT(r.out, Not(HasSubstr("Configure now?"))) << r.out;
    EXPECT_EQ(Count(r.out, "[Error:] "), 1) << r.out;
    // No settings folder may be left behind by a line that was refused.
    EXPECT_FALSE(std::filesystem::exists(home.Home() / ".korvel")) << args[1];
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(OvPackages, AQuestionMetByTheEndOfInputEndsItsLine) {
  // Without an answer the command ends the question's line itself, so whatever is printed next
  // starts on a new one.
  EXPECT_EQ(Ov({"pd", "s/r/p", "--key=K"}).out, "Delete package p? (y/n): \n");
  // The n arrives without a newline, so the end of input is still met on the question's line and
  // that line is ended too.
  EXPECT_EQ(Ov({"pd", "s/r/p", "--key=K"}, "n").out, "Delete package p? (y/n): \n");
  testsupport::ProcessOptions options;
  options.unsetEnv = {"KORVEL_CLI_OFFER_CONFIG"};
  // A separate home without stored settings makes sure the offer appears.
  const testsupport::KorvelHome fresh;
  ProcessResult offered = fresh.Run({"ov", "ps", "s/r/p"}, options);
  // The error must start on its own line and not directly behind the question.
  EXPECT_THAT(offered.out, HasSubstr("Configure now? (y/n): \n[Error:] "));
  EXPECT_EQ(server.RequestCount(), 0u);
}

// The value of --quiet decides, not its presence.
TEST_F(OvPackages, QuietFalseStillAsks) {
  ProcessResult r = Ov({"pd", "s/r/p", "--key=K", "--quiet=false"}, "n\n");
  // No newline follows the question here because the input brought its own, unlike in the test
  // above.
  EXPECT_EQ(r.out, "Delete package p? (y/n): ");
  EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace
}  // namespace korvel::e2e
