// ov config: storing, showing and clearing the Ovento account details,
// interactively on a terminal and from options.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "conf_support.hpp"
#include "support/terminal.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;
using testing::Not;

// Puts "ov" before the arguments, so a test lists only the subcommand and its options. The list is
// taken by value because it is changed here.
ProcessResult RunOv(const KorvelHome& home, std::vector<std::string> args) {
  args.insert(args.begin(), "ov");
  return home.Run(args);
}

TEST(OvConfig, NonInteractiveSavesShowsMaskedAndClears) {
  KorvelHome home;
  // A section of another service is already stored, so the saving and clearing below can be seen
  // to leave it alone.
  WriteConf(home, R"({"Wardline": {"url": "http://w/"}})");
  ProcessResult r = RunOv(home, {"config", "--interactive=false", "--user=u", "--key=secret-key"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out + r.err, "");
  // The whole text is compared, which fixes the order and indentation of the sections and shows
  // that a license not given leaves no field behind.
  EXPECT_EQ(ConfText(home),
            "{\n  \"ovento\": {\n    \"user\": \"u\",\n    \"key\": \"secret-key\"\n  },\n"
            "  \"Wardline\": {\n    \"url\": \"http://w/\"\n  }\n}");

  EXPECT_EQ(RunOv(home, {"config", "show"}).out, "User: u\nKey: ***\n");
  // The short name "c" does the same as "config". The new key and licenses go over the stored
  // section.
  ASSERT_EQ(
      RunOv(home, {"c", "--interactive=false", "--user=u", "--key=k", "--licenses=MIT,GPL"}).status,
      0);
  EXPECT_EQ(RunOv(home, {"config", "show"}).out,
            "User: u\nKey: ***\nDefault package license: MIT,GPL\n");

  ProcessResult clear = RunOv(home, {"config", "clear"});
  EXPECT_EQ(clear.status, 0);
  // Clearing leaves an empty "ovento" object in the file instead of removing the section, and show
  // then prints nothing, not even empty labels.
  EXPECT_THAT(ConfText(home), HasSubstr("\"ovento\": {}"));
  EXPECT_THAT(ConfText(home), HasSubstr("\"url\": \"http://w/\""));
  EXPECT_EQ(RunOv(home, {"config", "show"}).out, "");
}

// Every case runs in a fresh home, so a configuration file found afterwards can only have been
// written by the refused command itself.
TEST(OvConfig, ArgumentAndOptionErrorsSaveNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The mandatory pair is checked from either side, once without the key and once without the
  // user, and "no" counts as false. Arguments are matched by case, so "Show" is as unknown as
  // "list".
  const Case cases[] = {
      {{"config", "--interactive=false", "--user=u"},
       "The --user and --key options are mandatory when the --interactive option is set to false"},
      {{"config", "--interactive=no", "--key=k"},
       "The --user and --key options are mandatory when the --interactive option is set to false"},
      {{"config", "list"}, "Unknown argument 'list'. Available arguments are 'show' and 'clear'."},
      {{"config", "Show"}, "Unknown argument 'Show'. Available arguments are 'show' and 'clear'."},
      {{"config", "show", "clear"},
       "Wrong number of arguments. You can read the documentation at "},
  };
  for (const Case& c : cases) {
    KorvelHome home;
    ProcessResult r = RunOv(home, c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    // Only the start is compared, because the message on the wrong number of arguments goes on
    // after the text given in its case.
    EXPECT_THAT(r.out, testing::StartsWith("[Error:] " + c.message)) << r.out;
    EXPECT_FALSE(std::filesystem::exists(ConfPath(home))) << c.message;
  }
}

TEST(OvConfig, UndecodableFileIsReportedAndKept) {
  KorvelHome home;
  WriteConf(home, "{not json");
  // The three commands run one after another on the same home. A file that cannot be read must
  // survive each of them byte for byte, even the two that would otherwise write it.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"config", "--interactive=false", "--user=u", "--key=k"},
        {"config", "show"},
        {"config", "clear"}}) {
    ProcessResult r = RunOv(home, args);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_THAT(r.out, HasSubstr("[Error:] ")) << args.back();
    EXPECT_EQ(ConfText(home), "{not json");
  }
}

TEST(OvConfig, InteractiveAsksOnlyForMissingFieldsWithStoredDefaults) {
  KorvelHome home;
  ASSERT_EQ(RunOv(home, {"config", "--interactive=false", "--user=old", "--key=old-key",
                         "--licenses=MIT"})
                .status,
            0);
  // Enter keeps the stored user and licenses; the key is typed without echo.
  TerminalResult r = RunOnTerminal(home, {"ov", "config"}, {},
                                   {{"User [old]: ", ""},
                                    {"Key: ", "typed-key", true},
                                    {"\nDefault package licenses [MIT]: ", ""}});
  // Completed is checked first: without it the status and the stored values would say nothing
  // about the answers typed at the prompts.
  ASSERT_TRUE(r.completed) << r.transcript;
  EXPECT_EQ(r.status, 0) << r.transcript;
  // The transcript holds what the terminal showed, so the typed key appearing in it would mean
  // that it was echoed.
  EXPECT_THAT(r.transcript, Not(HasSubstr("typed-key")));
  EXPECT_THAT(ConfText(home), HasSubstr("\"user\": \"old\""));
  EXPECT_THAT(ConfText(home), HasSubstr("\"key\": \"typed-key\""));
  EXPECT_THAT(ConfText(home), HasSubstr("\"defPackageLicense\": \"MIT\""));

  // An empty key keeps the stored one; options fill their fields without a prompt.
  TerminalResult again = RunOnTerminal(home, {"ov", "config", "--user=new"}, {},
                                       {{"Key: ", "", true}, {"licenses", "GPL"}});
  ASSERT_TRUE(again.completed) << again.transcript;
  // --user=new has filled the field, so the word "User" must not come up at all. The key and
  // licenses are still asked for.
  EXPECT_THAT(again.transcript, Not(HasSubstr("User")));
  EXPECT_THAT(ConfText(home), HasSubstr("\"user\": \"new\""));
  EXPECT_THAT(ConfText(home), HasSubstr("\"key\": \"typed-key\""));
  EXPECT_THAT(ConfText(home), HasSubstr("\"defPackageLicense\": \"GPL\""));
}

TEST(OvConfig, KeyPromptWithoutTerminalFailsAndSavesNothing) {
  KorvelHome home;
  ProcessOptions options;
  // Standard input is a pipe with a single line, enough for the user prompt. The key prompt then
  // has no terminal to read from, and the user already given must not be saved on its own.
  options.stdinText = "u\n";
  ProcessResult r = home.Run({"ov", "config"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("[Error:] "));
  EXPECT_FALSE(std::filesystem::exists(ConfPath(home)));
}

}  // namespace
}  // namespace korvel::testsupport
