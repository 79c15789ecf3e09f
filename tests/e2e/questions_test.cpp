// The questions before a delete and the prompts of the config commands, fed
// as scripts feed them: no input at all, an endless input, a declined answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "conf_support.hpp"
#include "support/fake_server.hpp"
#include "sv_support.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;
using testing::Not;

// One delete of each namespace, as typed, against server.
struct DeleteCommand {
  std::string name;
  std::vector<std::string> args;
};

std::vector<DeleteCommand> Deletes(const FakeServer& server) {
  return {
      {"ov pd", {"ov", "pd", "s/r/p", "--user=u", "--key=k"}},
      {"sv delete", {"sv", "delete", "repo/dir/", "--url=" + server.Url("/")}},
      {"wl svi remove",
       {"wl", "svi", "remove", "inst1", "--url=" + server.Url("/wl"), "--user=wu",
        "--password=wp"}},
  };
}

// Runs args in a fresh home against server, with input from stdinFile or stdinText.
ProcessResult RunDelete(const FakeServer& server, const std::vector<std::string>& args,
                        ProcessOptions options) {
  KorvelHome home;
  options.env.emplace("KORVEL_CLI_OFFER_CONFIG", "false");
  options.env.emplace("KORVEL_CLI_OVENTO_API_URL", server.Url("/api"));
  options.timeout = std::chrono::seconds(30);
  return home.Run(args, options);
}

class Questions : public ::testing::Test {
 protected:
  Questions() {
    server.On("GET", "/", Reply::Text(200, "pong"));
    server.On("POST", "/api/search/uql", Reply::Text(200, UqlAnswer({{"repo", "dir", "a.zip"}})));
    server.Fallback([](const RecordedRequest&) { return Reply::Text(200, "{}"); });
  }

  size_t Deletions() const { return RequestsOf(server, "DELETE").size(); }

  FakeServer server;
};

// A cron job with no input must not believe it deleted.
TEST_F(Questions, InputThatEndsBeforeAnyAnswerSendsNothingAndFails) {
  for (const DeleteCommand& command : Deletes(server)) {
    SCOPED_TRACE(command.name);
    server.ClearRequests();
    ProcessResult r = RunDelete(server, command.args, {});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("(y/n): \n[Error:] "));
    EXPECT_THAT(r.out, HasSubstr("--quiet=true"));
    EXPECT_EQ(Deletions(), 0u);
  }
}

TEST_F(Questions, AnyAnswerLineOtherThanYesDeclinesAndEndsWell) {
  for (const DeleteCommand& command : Deletes(server)) {
    for (const char* answer : {"\n", "n\n", "whatever\n", "n"}) {
      SCOPED_TRACE(command.name + " answered '" + answer + "'");
      server.ClearRequests();
      ProcessOptions options;
      options.stdinText = answer;
      ProcessResult r = RunDelete(server, command.args, options);
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_THAT(r.out, Not(HasSubstr("[Error:]")));
      EXPECT_EQ(Deletions(), 0u);
    }
  }
}

// An input without line ends is read only a few KiB far, and declines.
TEST_F(Questions, EndlessInputWithoutLineEndsDeclinesAtOnce) {
  for (const DeleteCommand& command : Deletes(server)) {
    SCOPED_TRACE(command.name);
    server.ClearRequests();
    ProcessOptions options;
    options.stdinFile = "/dev/zero";
    ProcessResult r = RunDelete(server, command.args, options);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Deletions(), 0u);
  }
}

TEST(Prompts, EndlessInputToAConfigPromptFailsTheCommandAndSavesNothing) {
  const std::vector<std::vector<std::string>> commands = {
      {"wl", "config"}, {"ov", "config"}, {"sv", "config"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    KorvelHome home;
    ProcessOptions options;
    options.stdinFile = "/dev/zero";
    options.timeout = std::chrono::seconds(30);
    ProcessResult r = home.Run(args, options);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("\" is longer than 4096 bytes"));
    EXPECT_FALSE(std::filesystem::exists(ConfPath(home)));
  }
}

// With the log on stderr, a declined question leaves stdout empty.
TEST_F(Questions, DeclinedQuestionLeavesNothingOnStdoutWhenTheLogGoesToStderr) {
  for (const DeleteCommand& command : Deletes(server)) {
    SCOPED_TRACE(command.name);
    ProcessOptions options;
    options.stdinText = "n";
    options.env.emplace("KORVEL_CLI_LOG_TO_STDERR", "true");
    ProcessResult r = RunDelete(server, command.args, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("(y/n): \n"));
  }
}

}  // namespace
}  // namespace korvel::testsupport
