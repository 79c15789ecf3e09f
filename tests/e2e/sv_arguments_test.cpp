// Argument and option checks of the sv commands: each rejection prints its
// message, ends with status 1 and sends nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sv_support.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;

// Ends the argument count and number errors; the checks compare whole lines, so a change in the
// program's wording has to be made here too.
const std::string kHint = "You can read the documentation at https://korvel.dev/docs";

// Commands are run against a live fake server only to prove that it is left alone. Its requests
// are never cleared between cases, so the single count at the end covers the whole table.
TEST(SvArguments, RejectionsPrintTheirMessageAndSendNothing) {
  FakeServer server;
  const std::string url = "--url=" + server.Url("/");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string wrong = "[Error:] Wrong number of arguments. " + kHint;
  const std::string noArgs =
      "[Error:] No arguments should be sent when the spec option is used. " + kHint;
  // Aliases stand beside full names because both must reach the same check. An empty "--spec="
  // still counts as using the spec option, so the extra "a" is refused. "--interactive=no" is
  // treated like "false" and then demands --url.
  const Case cases[] = {
      {{"search", url}, wrong},
      {{"search", "a", "b", url}, wrong},
      {{"s", "--spec=s.json", "a", url}, noArgs},
      {{"search", "--spec=", "a", url}, noArgs},
      {{"delete", "a", "b", url}, wrong},
      {{"del", url}, wrong},
      {{"move", "a", url}, wrong},
      {{"mv", "a", "b", "c", url}, wrong},
      {{"cp", "a", url}, wrong},
      {{"copy", "--spec=s.json", "a", "b", url}, noArgs},
      {{"config", "a", "b"}, wrong},
      {{"c", "foo"},
       "[Error:] Unknown argument 'foo'. Available arguments are 'show' and 'clear'."},
      {{"config", "--interactive=false"},
       "[Error:] The --url option is mandatory when the --interactive option is set to false"},
      {{"config", "--interactive=no", "--user=u"},
       "[Error:] The --url option is mandatory when the --interactive option is set to false"},
      {{"search", "repo"}, "[Error:] The --url option is mandatory"},
  };
  KorvelHome home;
  for (const Case& c : cases) {
    ProcessResult r = RunSv(home, c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args.size();
    // Equality on the whole output, not a substring, so a log line or a second error beside the
    // message would fail the case.
    EXPECT_EQ(r.out, c.message + "\n") << c.args[0] << " " << c.args.size();
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

// Covers option values rather than argument counts, and the order of the checks: "upload a" and
// "build-publish name" carry no --url, yet must complain about the arguments, so counting comes
// before the address is asked for.
TEST(SvArguments, NumberDebAndBuildOptionChecksComeBeforeAnyRequest) {
  FakeServer server;
  const std::string url = "--url=" + server.Url("/");
  const std::string threads =
      "[Error:] The '--threads' option should have a numeric positive value.";
  const std::string deb =
      "[Error:] The --deb option should be in the form of distribution/component/architecture";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Values sit just outside the accepted ranges: 16 is one above the largest split count, -1 one
  // below the smallest, and 0 one below the smallest thread count. "1k" shows that no unit suffix
  // is understood. --deb needs exactly three parts, so both two (a/b) and four (a/b/c/d) fail. A
  // build name without a number, or the reverse, is refused for uploads and downloads alike.
  const Case cases[] = {
      {{"upload", "a"}, "[Error:] Wrong number of arguments. " + kHint},
      {{"u", "--spec=s.json", "a", "b"},
       "[Error:] No arguments should be sent when the spec option is used. " + kHint},
      {{"dl", "repo/a.zip", "--threads=0", url}, threads},
      {{"dl", "repo/a.zip", "--threads=-2", url}, threads},
      {{"dl", "repo/a.zip", "--threads=x", url}, threads},
      {{"dl", "repo/a.zip", "--split-count=16", url},
       "[Error:] The '--split-count' option value is limitted to a maximum of 15."},
      {{"dl", "repo/a.zip", "--split-count=-1", url},
       "[Error:] The '--split-count' option cannot have a negative value."},
      {{"dl", "repo/a.zip", "--split-count=x", url},
       "[Error:] The '--split-count' option should have a numeric value. " + kHint},
      {{"dl", "repo/a.zip", "--min-split=1k", url},
       "[Error:] The '--min-split' option should have a numeric value. " + kHint},
      {{"upload", "a", "b", "--deb=a/b", url}, deb},
      {{"upload", "a", "b", "--deb=a/b/c/d", url}, deb},
      {{"upload", "a", "b", "--build-name=x", url},
       "[Error:] The build-name and build-number options cannot be sent separately."},
      {{"dl", "repo/a.zip", "--build-number=1", url},
       "[Error:] The build-name and build-number options cannot be sent separately."},
      {{"build-publish", "name"}, "[Error:] Wrong number of arguments. " + kHint},
      {{"bc", "name", "1", "2"}, "[Error:] Wrong number of arguments. " + kHint},
  };
  KorvelHome home;
  for (const Case& c : cases) {
    ProcessResult r = RunSv(home, c.args);
    EXPECT_EQ(r.status, 1) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(r.out, c.message + "\n") << c.args[0] << " " << c.args.back();
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

// A value option takes only the word typed after it: a following option, or an
// argument that only the word order put behind it, makes the line a usage error.
TEST(SvArguments, ValueOptionsDoNotSwallowOptionsOrArguments) {
  FakeServer server;
  const std::string url = "--url=" + server.Url("/");
  struct Case {
    std::vector<std::string> args;
    std::string reason;
    std::string help;
  };
  // When another word follows the option, the reason quotes it, be it a known option or the whole
  // --url text. When the option is the last word, or "--" comes next, nothing is quoted. In the
  // second and third cases "out/" stands before --flat and must not be pulled in as its value.
  const Case cases[] = {
      {{"delete", "repo/dir/", "--quiet", "--dry-run", url},
       "The option 'quiet' needs a value, not '--dry-run'.",
       "korvel sv delete - Delete files"},
      {{"download", "repo/lib/a.jar", "out/", "--flat", url},
       "The option 'flat' needs a value, not '" + url + "'.",
       "korvel sv download - Download files"},
      {{"download", "repo/lib/a.jar", "out/", url, "--flat"},
       "The option 'flat' needs a value.",
       "korvel sv download - Download files"},
      {{"upload", "a", "b", url, "--recursive"},
       "The option 'recursive' needs a value.",
       "korvel sv upload - Upload files"},
      {{"search", "repo/*", url, "--props", "--", "x"},
       "The option 'props' needs a value.",
       "korvel sv search - Search files"},
      {{"build-publish", "b", "1", "--env-include", "--dry-run", url},
       "The option 'env-include' needs a value, not '--dry-run'.",
       "korvel sv build-publish - Publish build info."},
  };
  KorvelHome home;
  for (const Case& c : cases) {
    ProcessResult r = RunSv(home, c.args);
    const std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 1) << label;
    // The reason must directly follow the usage line, while the command's own help may come
    // anywhere after it. The help line shows that the parser had already chosen the right command.
    EXPECT_THAT(r.out, testing::StartsWith("Incorrect Usage.\n" + c.reason + "\n"))
        << label << r.out;
    EXPECT_THAT(r.out, HasSubstr("\n" + c.help + "\n")) << label;
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

// The accepted side of the limits above. The search answer is empty, so a download has nothing to
// fetch and ends with status 0; the one POST proves that the options passed their checks.
TEST(SvArguments, AcceptedEdgeValuesReachTheServer) {
  FakeServer server;
  server.On("POST", "/api/search/uql", Reply::Text(200, R"({"results": []})"));
  const std::string url = "--url=" + server.Url("/");
  KorvelHome home;
  // 15 is the largest split count and 0 the smallest. A minimum split of -1 works in both
  // spellings, so a separate "-1" is read as a value and not as an option. An empty thread count
  // and one with a plus sign pass as well.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"dl", "repo/a.zip", "--split-count=15", url},
                                             {"dl", "repo/a.zip", "--split-count=0", url},
                                             {"dl", "repo/a.zip", "--min-split=-1", url},
                                             {"dl", "repo/a.zip", "--min-split", "-1", url},
                                             {"dl", "repo/a.zip", "out/", "--flat", "true", url},
                                             {"dl", "repo/a.zip", "--threads=", url},
                                             {"dl", "repo/a.zip", "--threads=+4", url}}) {
    // Without this the POSTs of earlier runs would add up and the count of one would fail from the
    // second run on.
    server.ClearRequests();
    ProcessResult r = RunSv(home, args);
    EXPECT_EQ(r.status, 0) << args[2] << ": " << r.out;
    EXPECT_EQ(RequestsOf(server, "POST").size(), 1u) << args[2];
  }
}

// The four specs fail at different stages: an entry with neither pattern nor uql, text that is no
// JSON, a uql given as a string, and a file that does not exist. None may get as far as a request.
TEST(SvArguments, SpecFileFailuresEndWithOneErrorLine) {
  FakeServer server;
  KorvelHome home;
  auto bad = home.Root().WriteFile("bad.json", R"({"files": [{"recursive": false}]})");
  auto notJson = home.Root().WriteFile("notjson.json", "{files");
  auto badUql = home.Root().WriteFile("uql.json", R"x({"files": [{"uql": "items.find()"}]})x");
  for (const auto& spec : {bad, notJson, badUql, home.Root().Path("missing.json")}) {
    ProcessResult r =
        RunSv(home, {"search", "--spec=" + spec.string(), "--url=" + server.Url("/")});
    EXPECT_EQ(r.status, 1) << spec;
    EXPECT_THAT(r.out, testing::StartsWith("[Error:] ")) << spec;
    // A single line end means one error line and nothing else, so no usage text or second report
    // may follow.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

// A spec without entries is valid. The result is still printed, as an empty JSON array on its own
// line, so a reader of the output gets parsable text. Only POSTs are checked, so a ping would not
// fail this test.
TEST(SvArguments, EmptySpecDoesNothingAndSucceeds) {
  FakeServer server;
  KorvelHome home;
  auto spec = home.Root().WriteFile("empty.json", R"({"files": []})");
  ProcessResult r = RunSv(home, {"search", "--spec=" + spec.string(), "--url=" + server.Url("/")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("\n[]\n"));
  EXPECT_TRUE(RequestsOf(server, "POST").empty());
}

// Checks names, aliases and their order in the help table. Only the listed commands are looked
// for, so a new one does not fail the test until it is added here.
TEST(SvArguments, CommandTableListsCommandsWithAliases) {
  ProcessResult r = RunKorvel({"sv", "--help"});
  EXPECT_EQ(r.status, 0);
  size_t last = 0;
  for (const char* line :
       {"config, c ", "upload, u ", "download, dl ", "move, mv ", "copy, cp ", "delete, del ",
        "search, s ", "build-publish, bp ", "build-collect-env, bce ", "build-clean, bc "}) {
    size_t at = r.out.find(line);
    ASSERT_NE(at, std::string::npos) << line;
    // Each entry has to start after the one before it. The search runs from the beginning of the
    // text each time, so a swapped pair shows up as a smaller offset.
    EXPECT_GT(at, last) << line << " out of order";
    last = at;
  }
  ProcessResult del = RunKorvel({"sv", "delete", "--help"});
  EXPECT_THAT(del.out, HasSubstr("--quiet"));
  EXPECT_THAT(del.out,
              HasSubstr("[Default: false] Set to true to skip the delete confirmation message."));
}

}  // namespace
}  // namespace korvel::testsupport
