// The command-line parser: selection, word order, option forms, help and usage errors.
#include "platform/cli/cli.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "support/capture.hpp"

namespace korvel::cli {
namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using Words = std::vector<std::string>;

// A small tree: app { ns { up (alias u), nested { leaf (alias l) } }, top }.
class CliTest : public testing::Test {
 protected:
  CliTest() {
    auto record = [this](std::string which) {
      return [this, which](const Context& context) {
        ran = which;
        seen = context;
      };
    };
    Command up{"up",
               {"u"},
               "Send files",
               {StringFlag{"url", "Server address", ""}, StringFlag{"props", "Properties", "d"},
                BoolFlag{"flat", "Flatten folders"}, BoolFlag{"dry-run", "Only show"}},
               record("up"),
               {}};
    up.forms = {{"",
                 {Argument{"local file", {}, ValueKind::kLocalPath},
                  Argument{"", {"show", "clear"}, ValueKind::kText, true}}},
                {"--spec=<file>", {}}};
    Command leaf{"leaf", {"l"}, "A deep command", {}, record("leaf"), {}};
    Command nested{"nested", {}, "More commands", {}, nullptr, {leaf}};
    Command ns{"ns", {}, "A namespace", {}, nullptr, {up, nested}};
    Command top{"top", {}, "A top command", {BoolFlag{"yes", "Agree"}}, record("top"), {}};
    app = App{"app", "See the docs.", "9.9.9", {ns, top}};
  }

  // Runs the parser on "app" followed by args; keeps the output and the status.
  void Parse(const Words& args) {
    Words argv{"app"};
    argv.insert(argv.end(), args.begin(), args.end());
    ran.clear();
    seen.reset();
    out = testsupport::CaptureStdout([&] { status = cli::Run(app, argv); });
  }

  App app;
  std::string ran;
  std::optional<Context> seen;
  std::string out;
  int status = -1;
};

TEST_F(CliTest, WordOrderOfOptionsAndPositionalArguments) {
  struct Case {
    Words words;  // after "ns up"
    Words wantArgs;
    std::string wantUrl;  // "-" when --url must not be set
    bool wantFlat;
  };
  const Case cases[] = {
      {{"a", "b"}, {"a", "b"}, "-", false},
      // Options stand anywhere; the arguments keep the order they were typed in.
      {{"a", "--flat", "b"}, {"a", "b"}, "-", true},
      {{"--flat", "a", "b"}, {"a", "b"}, "-", true},
      {{"a", "b", "--url", "x"}, {"a", "b"}, "x", false},
      {{"a", "--url", "x", "b"}, {"a", "b"}, "x", false},
      {{"a", "b", "--url=x", "--flat"}, {"a", "b"}, "x", true},
      {{"a", "--flat", "b", "--url", "x"}, {"a", "b"}, "x", true},
      {{"--url=x", "a", "--flat", "b", "c"}, {"a", "b", "c"}, "x", true},
      // A lone dash is an argument, not an option.
      {{"-", "--flat"}, {"-"}, "-", true},
      // "--" ends the options wherever it stands and is dropped; every word after it
      // is an argument.
      {{"--", "--flat", "a"}, {"--flat", "a"}, "-", false},
      {{"--flat", "--", "-x"}, {"-x"}, "-", true},
      {{"a", "--", "--flat"}, {"a", "--flat"}, "-", false},
      {{"a", "--flat", "--", "b"}, {"a", "b"}, "-", true},
      {{"a", "--", "b", "--", "--url=x"}, {"a", "b", "--", "--url=x"}, "-", false},
      // A value option takes the word written after it, even one starting with a
      // dash, as long as it names no option.
      {{"--url", "-x", "a"}, {"a"}, "-x", false},
      {{"a", "--url", "-1"}, {"a"}, "-1", false},
      {{"a", "--url", "x", "--flat"}, {"a"}, "x", true},
  };
  for (const Case& c : cases) {
    Words args{"ns", "up"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    Parse(args);
    std::string label = testing::PrintToString(c.words);
    ASSERT_EQ(ran, "up") << label << out;
    EXPECT_EQ(status, 0) << label;
    EXPECT_THAT(seen->Args(), ElementsAreArray(c.wantArgs)) << label;
    EXPECT_EQ(seen->NArg(), c.wantArgs.size()) << label;
    EXPECT_EQ(seen->IsSet("url"), c.wantUrl != "-") << label;
    if (c.wantUrl != "-") {
      EXPECT_EQ(seen->String("url"), c.wantUrl) << label;
    }
    EXPECT_EQ(seen->Bool("flat"), c.wantFlat) << label;
    EXPECT_EQ(out, "") << label;
  }
}

TEST_F(CliTest, OptionFormsDashesValuesAndSwitches) {
  struct Case {
    Words words;  // after "ns up"
    std::string name;
    bool wantSet;
    std::string wantString;
    bool wantBool;
    Words wantArgs;
  };
  const Case cases[] = {
      {{"--url=x"}, "url", true, "x", false, {}},
      {{"-url=x"}, "url", true, "x", false, {}},
      {{"--url", "x"}, "url", true, "x", false, {}},
      {{"-url", "x"}, "url", true, "x", false, {}},
      {{"--url=a=b"}, "url", true, "a=b", false, {}},
      {{"--url="}, "url", true, "", false, {}},
      {{"--url=a", "--url=b"}, "url", true, "b", false, {}},
      {{}, "url", false, "", false, {}},
      {{}, "props", false, "d", false, {}},
      {{"--props=p"}, "props", true, "p", false, {}},
      {{"--flat"}, "flat", true, "true", true, {}},
      {{"-flat"}, "flat", true, "true", true, {}},
      {{"--flat=true"}, "flat", true, "true", true, {}},
      {{"--flat=false"}, "flat", true, "false", false, {}},
      {{"--flat=0"}, "flat", true, "false", false, {}},
      {{"--flat", "--flat=false"}, "flat", true, "false", false, {}},
      // A switch never takes the next word.
      {{"--flat", "false"}, "flat", true, "true", true, {"false"}},
      {{"--dry-run"}, "dry-run", true, "true", true, {}},
      {{}, "flat", false, "", false, {}},
      // Names the command does not have read as absent.
      {{"--url=x"}, "nothing", false, "", false, {}},
  };
  for (const Case& c : cases) {
    Words args{"ns", "u"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    Parse(args);
    std::string label = testing::PrintToString(c.words) + " " + c.name;
    ASSERT_EQ(ran, "up") << label << out;
    EXPECT_EQ(seen->IsSet(c.name), c.wantSet) << label;
    EXPECT_EQ(seen->String(c.name), c.wantString) << label;
    EXPECT_EQ(seen->Bool(c.name), c.wantBool) << label;
    EXPECT_THAT(seen->Args(), ElementsAreArray(c.wantArgs)) << label;
  }
}

TEST_F(CliTest, ArgOutOfRangeIsEmpty) {
  Parse({"ns", "up", "one"});
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->Arg(0), "one");
  EXPECT_EQ(seen->Arg(1), "");
  EXPECT_EQ(seen->Arg(static_cast<size_t>(-1)), "");
}

TEST_F(CliTest, RejectedCommandLinesFailWithUsageAndTheCommandsHelp) {
  const Words cases[] = {
      {"ns", "up", "--nope"},
      {"ns", "up", "a", "-nope=1"},
      {"ns", "up", "--url"},
      {"ns", "up", "--flat", "--url"},
      {"ns", "up", "--flat=maybe"},
      {"ns", "up", "---flat"},
      {"ns", "up", "-=x"},
      {"ns", "up", "--=x"},
      {"ns", "up", "--url=x", "-z"},
      {"ns", "up", "--help=perhaps"},
      // An option after the arguments must be one of the command's, too.
      {"ns", "up", "a", "b", "--publish=true"},
      {"ns", "up", "a", "--flat", "b", "-z"},
  };
  for (const Words& c : cases) {
    Parse(c);
    std::string label = testing::PrintToString(c);
    EXPECT_EQ(status, 1) << label;
    EXPECT_EQ(ran, "") << label << ": no action may run";
    EXPECT_THAT(out, StartsWith("Incorrect Usage.\n")) << label;
    EXPECT_THAT(out, HasSubstr("\napp ns up - Send files\n")) << label << out;
  }
  Parse({"ns", "up", "--nope=3"});
  EXPECT_THAT(out, HasSubstr("'--nope'"));

  // Levels above a command reject unknown options too, with their own help.
  Parse({"--nope", "ns"});
  EXPECT_EQ(status, 1);
  EXPECT_THAT(out, StartsWith("Incorrect Usage.\n"));
  EXPECT_THAT(out, HasSubstr("\napp 9.9.9\n"));
  Parse({"ns", "--version"});
  EXPECT_EQ(status, 1) << "the version option exists at the top level only";
  EXPECT_THAT(out, HasSubstr("\napp ns - A namespace\n"));
}

// A value option never takes another option or "--", nor is it left without a
// word: the line is rejected naming the option.
TEST_F(CliTest, ValueOptionNeverSwallowsAnOptionOrAMovedArgument) {
  struct Case {
    Words words;  // after "ns up"
    std::string reason;
  };
  const Case cases[] = {
      {{"a", "b", "--url"}, "The option 'url' needs a value."},
      {{"a", "--url", "--", "b"}, "The option 'url' needs a value."},
      {{"--url", "--"}, "The option 'url' needs a value."},
      {{"a", "--url", "--dry-run"}, "The option 'url' needs a value, not '--dry-run'."},
      {{"--url", "-flat=false", "a"}, "The option 'url' needs a value, not '-flat=false'."},
      {{"--url", "--props=p"}, "The option 'url' needs a value, not '--props=p'."},
      {{"--url", "--help"}, "The option 'url' needs a value, not '--help'."},
  };
  for (const Case& c : cases) {
    Words args{"ns", "up"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    Parse(args);
    std::string label = testing::PrintToString(c.words);
    EXPECT_EQ(status, 1) << label;
    EXPECT_EQ(ran, "") << label;
    EXPECT_THAT(out, StartsWith("Incorrect Usage.\n" + c.reason + "\n")) << label << out;
    EXPECT_THAT(out, HasSubstr("\napp ns up - Send files\n")) << label;
  }
}

TEST_F(CliTest, UndefinedOptionCloseToOneSuggestsIt) {
  struct Case {
    std::string word;
    std::string suggestion;  // empty: no suggestion line
  };
  const Case cases[] =
      {
          {"--flta", "--flat"}, {"--dryrun", "--dry-run"},
          {"-ur", "--url"},     {"--prop=x", "--props"},
          {"--hepl", "--help"}, {"--nothing", ""},
          {"-x", ""},         // far, and too short to share anything
          {"--version", ""},  // the top level's own option, not this command's
      };
  for (const Case& c : cases) {
    Parse({"ns", "up", "a", c.word});
    const std::string label = c.word;
    EXPECT_EQ(status, 1) << label;
    EXPECT_EQ(ran, "") << label;
    const std::string name = c.word.substr(0, c.word.find('='));
    std::string want = "Incorrect Usage.\nThe option '" + name + "' is not defined.\n";
    if (!c.suggestion.empty()) want += "Did you mean '" + c.suggestion + "'?\n";
    EXPECT_THAT(out, StartsWith(want + "\napp ns up - Send files\n")) << label << out;
  }
}

TEST_F(CliTest, SelectionByNameAndAliasThroughTheLevels) {
  struct Case {
    Words args;
    std::string wantRan;
    Words wantArgs;
  };
  const Case cases[] = {
      {{"ns", "up", "x"}, "up", {"x"}},
      {{"ns", "u", "x"}, "up", {"x"}},
      {{"ns", "nested", "leaf"}, "leaf", {}},
      {{"ns", "nested", "l", "up"}, "leaf", {"up"}},
      {{"top", "ns"}, "top", {"ns"}},
      // "--" ends the options of a level and is dropped.
      {{"--", "ns", "--", "up", "y"}, "up", {"y"}},
  };
  for (const Case& c : cases) {
    Parse(c.args);
    std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(status, 0) << label;
    EXPECT_EQ(ran, c.wantRan) << label << out;
    if (seen) {
      EXPECT_THAT(seen->Args(), ElementsAreArray(c.wantArgs)) << label;
    }
  }
}

TEST_F(CliTest, UnknownWordsHaveNoHelpTopic) {
  struct Case {
    Words args;
    std::string word;
  };
  const Case cases[] = {
      {{"zz"}, "zz"},
      {{"ns", "zz", "up"}, "zz"},
      {{"ns", "nested", "up"}, "up"},
      {{"u"}, "u"},  // aliases belong to their own level
      {{"help", "ns", "zz"}, "zz"},
      {{"ns", "h", "zz"}, "zz"},
      {{""}, ""},
  };
  for (const Case& c : cases) {
    Parse(c.args);
    std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(status, 1) << label;
    EXPECT_EQ(ran, "") << label;
    EXPECT_EQ(out, "No help topic for '" + c.word + "'\n") << label;
  }
}

TEST_F(CliTest, UnknownWordCloseToACommandSuggestsIt) {
  struct Case {
    Words args;
    std::string word;
    std::string suggestion;  // empty: no suggestion line
  };
  const Case cases[] = {
      {{"tpo"}, "tpo", "top"},
      {{"hlep"}, "hlep", "help"},
      {{"ns", "uo"},
       "uo",
       "up"},  // closer to "up" than to its alias "u", which it shares nothing with
      {{"ns", "nestde", "leaf"}, "nestde", "nested"},
      {{"ns", "nested", "lef"}, "lef", "leaf"},
      {{"help", "ns", "nested", "leeaf"}, "leeaf", "leaf"},
      {{"nss"}, "nss", "ns"},
      // three edits away, or as many edits as the name has letters: no suggestion
      {{"topxyz"}, "topxyz", ""},
      {{"zz"}, "zz", ""},
      {{"ns", "x"}, "x", ""},
      {{"leaf"}, "leaf", ""},  // commands of another level are not offered
  };
  for (const Case& c : cases) {
    Parse(c.args);
    const std::string label = testing::PrintToString(c.args);
    EXPECT_EQ(status, 1) << label;
    EXPECT_EQ(ran, "") << label;
    std::string want = "No help topic for '" + c.word + "'\n";
    if (!c.suggestion.empty()) want += "Did you mean '" + c.suggestion + "'?\n";
    EXPECT_EQ(out, want) << label;
  }
}

TEST_F(CliTest, HelpListsCommandsInOrderWithUsageLines) {
  Parse({});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ran, "");
  EXPECT_THAT(out, StartsWith("app 9.9.9\nSee the docs.\n"));
  EXPECT_THAT(out, testing::ContainsRegex("\n  ns +A namespace\n  top +A top command\n"
                                          "  help, h +Show the commands"));
  EXPECT_THAT(out, HasSubstr("--version, -v"));
  for (const Words& same : {Words{"--help"}, Words{"-h"}, Words{"help"}, Words{"h"},
                            Words{"-help", "zz"}, Words{"--help=true"}}) {
    std::string first = out;
    Parse(same);
    EXPECT_EQ(status, 0) << testing::PrintToString(same);
    EXPECT_EQ(out, first) << testing::PrintToString(same);
    out = first;
  }

  // A level without an action of its own lists its commands with their aliases.
  Parse({"ns"});
  EXPECT_EQ(status, 0);
  EXPECT_THAT(out, StartsWith("app ns - A namespace\n"));
  EXPECT_THAT(out, testing::ContainsRegex("\n  up, u +Send files\n  nested +More commands\n"));
  // The command lines of its commands follow; a command without forms has none.
  EXPECT_THAT(out, HasSubstr("\nCommand lines:\n  app ns up [options] <local file> [show|clear]\n"
                             "  app ns up [options] --spec=<file>\n\nOptions:"));
  EXPECT_THAT(out, Not(HasSubstr("--version")));
  std::string nsHelp = out;
  for (const Words& same : {Words{"help", "ns"}, Words{"ns", "-h"}, Words{"ns", "help"},
                            Words{"ns", "help", "--help"}, Words{"help", "ns", "-h", "up"}}) {
    Parse(same);
    EXPECT_EQ(out, nsHelp) << testing::PrintToString(same);
  }
  Parse({"ns", "nested"});
  EXPECT_THAT(out, testing::ContainsRegex("\n  leaf, l +A deep command\n"));
}

TEST_F(CliTest, CommandHelpListsOptionsWithUsageTextsAndRunsNothing) {
  Parse({"help", "ns", "up"});
  EXPECT_EQ(status, 0);
  EXPECT_THAT(out, StartsWith("app ns up - Send files\n"));
  EXPECT_THAT(out, HasSubstr("Aliases: u\n"));
  // One line for each form of its arguments.
  EXPECT_THAT(out, HasSubstr("\nUsage: app ns up [options] <local file> [show|clear]\n"
                             "       app ns up [options] --spec=<file>\n"));
  EXPECT_THAT(out, testing::ContainsRegex("\n  --url=<value> +Server address\n"
                                          "  --props=<value> +Properties \\(default: \"d\"\\)\n"
                                          "  --flat +Flatten folders\n"
                                          "  --dry-run +Only show\n"
                                          "  --help, -h +Show help\n"));
  std::string upHelp = out;
  for (const Words& same :
       {Words{"ns", "help", "u"}, Words{"ns", "h", "up"}, Words{"ns", "up", "--help"},
        Words{"ns", "u", "a", "-h", "b"}, Words{"ns", "up", "--flat", "--help", "--nope"},
        Words{"help", "ns", "up", "more", "words"}}) {
    Parse(same);
    std::string label = testing::PrintToString(same);
    EXPECT_EQ(status, 0) << label;
    EXPECT_EQ(ran, "") << label;
    EXPECT_EQ(out, upHelp) << label;
  }

  // Help switched off explicitly runs the command.
  Parse({"ns", "up", "--help=false", "a"});
  EXPECT_EQ(ran, "up");
  EXPECT_THAT(seen->Args(), ElementsAreArray(Words{"a"}));
}

TEST_F(CliTest, VersionRunsNoCommand) {
  for (const Words& args : {Words{"--version"}, Words{"-v", "ns", "up"}, Words{"-version"}}) {
    Parse(args);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ran, "");
    EXPECT_EQ(out, "app version 9.9.9\n");
  }
  // A command's own arguments may look like the version option.
  Parse({"ns", "up", "-v"});
  EXPECT_EQ(status, 1);
  EXPECT_THAT(out, StartsWith("Incorrect Usage."));
}

TEST_F(CliTest, EmptyOrOddArgumentVectorsAreSafe) {
  ran.clear();
  out = testsupport::CaptureStdout([&] { status = cli::Run(app, {}); });
  EXPECT_EQ(status, 0);
  EXPECT_THAT(out, StartsWith("app 9.9.9\n"));

  Parse({"ns", "up", "", "-", "=", std::string("a\0b", 3)});
  EXPECT_EQ(ran, "up");
  EXPECT_EQ(seen->NArg(), 4u);
  EXPECT_EQ(seen->Arg(3), std::string("a\0b", 3));
}

}  // namespace
}  // namespace korvel::cli
