// Argument and option checks of the sv commands: each rejection prints its
// message, ends with status 1 and sends nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sv_support.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;

const std::string kHint = "You can read the documentation at https://korvel.dev/docs";

TEST(SvArguments, RejectionsPrintTheirMessageAndSendNothing) {
  FakeServer server;
  const std::string url = "--url=" + server.Url("/");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string wrong = "[Error:] Wrong number of arguments. " + kHint;
  const std::string noArgs = "[Error:] No arguments should be sent when the spec option is used. " + kHint;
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
      {{"c", "foo"}, "[Error:] Unknown argument 'foo'. Available arguments are 'show' and 'clear'."},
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
    EXPECT_EQ(r.out, c.message + "\n") << c.args[0] << " " << c.args.size();
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(SvArguments, SpecFileFailuresEndWithOneErrorLine) {
  FakeServer server;
  KorvelHome home;
  auto bad = home.Root().WriteFile("bad.json", R"({"files": [{"recursive": false}]})");
  auto notJson = home.Root().WriteFile("notjson.json", "{files");
  auto badUql = home.Root().WriteFile("uql.json", R"x({"files": [{"uql": "items.find()"}]})x");
  for (const auto& spec : {bad, notJson, badUql, home.Root().Path("missing.json")}) {
    ProcessResult r = RunSv(home, {"search", "--spec=" + spec.string(), "--url=" + server.Url("/")});
    EXPECT_EQ(r.status, 1) << spec;
    EXPECT_THAT(r.out, testing::StartsWith("[Error:] ")) << spec;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(SvArguments, EmptySpecDoesNothingAndSucceeds) {
  FakeServer server;
  KorvelHome home;
  auto spec = home.Root().WriteFile("empty.json", R"({"files": []})");
  ProcessResult r = RunSv(home, {"search", "--spec=" + spec.string(), "--url=" + server.Url("/")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("\n[]\n"));
  EXPECT_TRUE(RequestsOf(server, "POST").empty());
}

TEST(SvArguments, CommandTableListsCommandsWithAliases) {
  ProcessResult r = RunKorvel({"sv", "--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* line : {"config, c", "move, mv", "copy, cp", "delete, del", "search, s"}) {
    EXPECT_THAT(r.out, HasSubstr(line));
  }
  ProcessResult del = RunKorvel({"sv", "delete", "--help"});
  EXPECT_THAT(del.out, HasSubstr("--quiet"));
  EXPECT_THAT(del.out, HasSubstr("[Default: false] Set to true to skip the delete confirmation message."));
}

}  // namespace
}  // namespace korvel::testsupport
