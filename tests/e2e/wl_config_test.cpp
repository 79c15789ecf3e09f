// wl config: storing, showing and clearing the Wardline details,
// interactively on a terminal (with the check of a typed URL's scheme) and
// from options.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "conf_support.hpp"
#include "support/terminal.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;
using testing::Not;

// The arguments are taken by value because "wl" is inserted in front; callers name only what
// follows it.
ProcessResult RunWl(const KorvelHome& home, std::vector<std::string> args) {
  args.insert(args.begin(), "wl");
  return home.Run(args);
}

TEST(WlConfig, NonInteractiveSavesWithTrailingSlashShowsMaskedAndClears) {
  KorvelHome home;
  // The file starts with sections of other commands, which have to survive both the save and the
  // clear.
  WriteConf(home, R"({"stavora": {"url": "http://sv/"}, "ovento": {"user": "o"}})");
  ProcessResult r = RunWl(home, {"config", "--interactive=false", "--url=wardline.example:8080/wl",
                                 "--user=u", "--password=very-secret"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out + r.err, "");
  // The whole text is compared, so order and indentation count too. The existing sections keep
  // their place, the new one goes last, and its address gains a trailing slash. An address without
  // a scheme is accepted here because it came as an option.
  EXPECT_EQ(
      ConfText(home),
      "{\n  \"stavora\": {\n    \"url\": \"http://sv/\"\n  },\n  \"ovento\": {\n    \"user\": "
      "\"o\"\n  },\n  \"Wardline\": {\n    \"url\": \"wardline.example:8080/wl/\",\n    "
      "\"user\": \"u\",\n    \"password\": \"very-secret\"\n  }\n}");

  // "c" is accepted as a short form of "config".
  ProcessResult show = RunWl(home, {"c", "show"});
  EXPECT_EQ(show.status, 0);
  // The mask is three stars for an eleven-letter password, so it does not reveal the length.
  EXPECT_EQ(show.out, "Url: wardline.example:8080/wl/\nUser: u\nPassword: ***\n");

  // A password inside the address is not shown either.
  ASSERT_EQ(RunWl(home, {"config", "--interactive=false", "--url=http://u:hidden@h/"}).status, 0);
  // Only the address is left: the second save replaced the details as a whole, so the user and
  // password of the first are gone.
  EXPECT_EQ(RunWl(home, {"config", "show"}).out, "Url: http://h/\n");

  ASSERT_EQ(RunWl(home, {"config", "clear"}).status, 0);
  // Clearing empties the section but keeps its key. Showing an empty section prints nothing at
  // all.
  EXPECT_THAT(ConfText(home), HasSubstr("\"Wardline\": {}"));
  EXPECT_THAT(ConfText(home), HasSubstr("\"url\": \"http://sv/\""));
  EXPECT_EQ(RunWl(home, {"config", "show"}).out, "");
}

TEST(WlConfig, ArgumentAndOptionErrorsSaveNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The first two cases expect the same message: "no" switches the dialogue off just as "false"
  // does.
  const Case cases[] = {
      {{"config", "--interactive=false", "--user=u"},
       "The --url option is mandatory when the --interactive option is set to false"},
      {{"config", "--interactive=no", "--user=u"},
       "The --url option is mandatory when the --interactive option is set to false"},
      {{"config", "list"}, "Unknown argument 'list'. Available arguments are 'show' and 'clear'."},
      {{"config", "show", "x"}, "Wrong number of arguments. You can read the documentation at "},
  };
  for (const Case& c : cases) {
    // Each case gets a home of its own, so a file found afterwards could only have been written by
    // that case.
    KorvelHome home;
    ProcessResult r = RunWl(home, c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_THAT(r.out, testing::StartsWith("[Error:] " + c.message)) << r.out;
    EXPECT_FALSE(std::filesystem::exists(ConfPath(home))) << c.message;
  }
}

TEST(WlConfig, UndecodableFileIsReportedAndKept) {
  KorvelHome home;
  // An array that breaks off cannot be decoded as JSON.
  WriteConf(home, "[1,");
  // The first element spells out its type so that the type of the list can be deduced; the others
  // then convert to it. The last command does not deal with the configuration itself but has to
  // read it, and so fails the same way.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"config", "--interactive=false", "--url=http://h/"},
        {"config", "show"},
        {"config", "clear"},
        {"svi", "remove", "n", "--quiet=true"}}) {
    ProcessResult r = RunWl(home, args);
    EXPECT_EQ(r.status, 1) << args.back();
    EXPECT_THAT(r.out, HasSubstr("[Error:] ")) << args.back();
    // Even saving and clearing leave the text as it was, so a user can still repair a damaged file
    // by hand.
    EXPECT_EQ(ConfText(home), "[1,");
  }
}

TEST(WlConfig, InteractiveAsksWithStoredDefaultsAndHidesThePassword) {
  KorvelHome home;
  ASSERT_EQ(RunWl(home, {"config", "--interactive=false", "--url=http://old/", "--user=old",
                         "--password=old-pw"})
                .status,
            0);
  // Stored values appear in brackets and an empty answer accepts them, as for the user here. The
  // password prompt shows no stored value.
  TerminalResult r = RunOnTerminal(home, {"wl", "config"}, {},
                                   {{"Wardline URL [http://old/]: ", "https://new.example/wl"},
                                    {"User [old]: ", ""},
                                    {"Password: ", "typed-pw", true}});
  ASSERT_TRUE(r.completed) << r.transcript;
  EXPECT_EQ(r.status, 0) << r.transcript;
  EXPECT_THAT(r.transcript, Not(HasSubstr("typed-pw")));
  EXPECT_THAT(ConfText(home), HasSubstr("\"url\": \"https://new.example/wl/\""));
  EXPECT_THAT(ConfText(home), HasSubstr("\"user\": \"old\""));
  EXPECT_THAT(ConfText(home), HasSubstr("\"password\": \"typed-pw\""));

  // Enter keeps every stored value; an option fills its field without a prompt.
  TerminalResult again =
      RunOnTerminal(home, {"wl", "config", "--user=new"}, {},
                    {{"Wardline URL [https://new.example/wl/]: ", ""}, {"Password: ", "", true}});
  ASSERT_TRUE(again.completed) << again.transcript;
  EXPECT_EQ(again.status, 0) << again.transcript;
  // The user came as an option, so its prompt is skipped altogether, and the new name replaces the
  // stored one.
  EXPECT_THAT(again.transcript, Not(HasSubstr("User")));
  EXPECT_THAT(ConfText(home), HasSubstr("\"user\": \"new\""));
  EXPECT_THAT(ConfText(home), HasSubstr("\"password\": \"typed-pw\""));
}

TEST(WlConfig, TypedUrlNeedsHttpOrHttpsAndNothingIsSaved) {
  struct Case {
    std::string url, message;
  };
  // What stands before the first colon is reported as the scheme if it could be one: "localhost"
  // is named in the message, but a scheme cannot begin with a digit, so the numeric address gets
  // the message without a name. The upper-case scheme is accepted, and that address fails later,
  // in parsing, because port 99999 is above the limit of 65535.
  const Case cases[] = {
      {"wardline.example/wl",
       "URL scheme is not valid: the address must start with http:// or https://\n"},
      {"127.0.0.1:34207/wardline",
       "URL scheme is not valid: the address must start with http:// or https://\n"},
      {"localhost:34207/wardline",
       "URL scheme is not valid localhost: the address must start with http:// or https://\n"},
      {"ftp://wardline.example/",
       "URL scheme is not valid ftp: the address must start with http:// or https://\n"},
      {"HTTP://wardline.example:99999/", "parse \"HTTP://wardline.example:99999/\": "},
  };
  for (const Case& c : cases) {
    KorvelHome home;
    TerminalResult r = RunOnTerminal(home, {"wl", "config"}, {}, {{"Wardline URL: ", c.url}});
    ASSERT_TRUE(r.completed) << r.transcript;
    EXPECT_EQ(r.status, 1) << r.transcript;
    EXPECT_THAT(r.transcript, HasSubstr("[Error:] " + c.message)) << r.transcript;
    // The address is checked as soon as it is typed, so the dialogue ends before it asks for
    // anything else.
    EXPECT_THAT(r.transcript, Not(HasSubstr("Password")));
    EXPECT_FALSE(std::filesystem::exists(ConfPath(home))) << c.url;
  }
  // The scheme is not tested on a URL given as an option.
  KorvelHome home;
  // Both the address and the user are given, which leaves the password as the only question.
  TerminalResult r = RunOnTerminal(home, {"wl", "config", "--url=wardline.example", "--user=u"}, {},
                                   {{"Password: ", "p", true}});
  ASSERT_TRUE(r.completed) << r.transcript;
  EXPECT_EQ(r.status, 0) << r.transcript;
  EXPECT_THAT(ConfText(home), HasSubstr("\"url\": \"wardline.example/\""));
}

TEST(WlConfig, OfferAcceptedRunsTheDialogueWithTheOptionsAsDefaults) {
  KorvelHome home;
  // Nothing is configured yet, so the command offers the dialogue before doing its own work. Here
  // the user option only becomes the default of its prompt, unlike in "config", where it removes
  // the prompt.
  TerminalResult r =
      RunOnTerminal(home, {"wl", "svi", "remove", "n", "--quiet=true", "--user=opt-user"}, {},
                    {{"Configure now? (y/n): ", "y"},
                     {"Wardline URL: ", "http://127.0.0.1:1/"},
                     {"User [opt-user]: ", ""},
                     {"Password: ", "pw", true}});
  ASSERT_TRUE(r.completed) << r.transcript;
  EXPECT_THAT(ConfText(home), HasSubstr("\"url\": \"http://127.0.0.1:1/\""));
  EXPECT_THAT(ConfText(home), HasSubstr("\"user\": \"opt-user\""));
  // The configured details are used at once: nothing listens there.
  EXPECT_EQ(r.status, 1) << r.transcript;
  // The request goes to the address typed a moment ago. It fails, but the details saved before it
  // stay in the file.
  EXPECT_THAT(r.transcript, HasSubstr("[Error:] DELETE \"http://127.0.0.1:1/api/v1/instances/n\""));
}

}  // namespace
}  // namespace korvel::testsupport
