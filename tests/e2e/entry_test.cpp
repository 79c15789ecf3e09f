// The built korvel: top-level help, version, namespaces and usage errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/process.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Matches a help line "  <name>  <usage>" with any padding between the two.
testing::Matcher<const std::string&> ListsCommand(const std::string& name,
                                                  const std::string& usage) {
  // The line breaks pin the match to one whole help line. Both arguments go into the pattern
  // unescaped, so characters special to regular expressions would act as such.
  return testing::ContainsRegex("\n  " + name + " +" + usage + "\n");
}

TEST(Entry, NoArgumentsShowsTopLevelHelpAndSucceeds) {
  ProcessResult r = RunKorvel({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out, HasSubstr("korvel"));
  EXPECT_THAT(r.out, HasSubstr("1.5.0"));
  EXPECT_THAT(r.out, HasSubstr("See https://korvel.dev/docs for usage instructions."));
  EXPECT_THAT(r.out, ListsCommand("sv", "Stavora commands"));
  EXPECT_THAT(r.out, ListsCommand("ov", "Ovento commands"));
  EXPECT_THAT(r.out, ListsCommand("wl", "Wardline commands"));
  EXPECT_THAT(r.out, ListsCommand("lx", "Lumenix commands"));
  EXPECT_THAT(r.out, HasSubstr("help, h"));
  // The namespaces appear in their fixed order.
  size_t sv = r.out.find("  sv "), ov = r.out.find("  ov "), wl = r.out.find("  wl "),
         lx = r.out.find("  lx ");
  // find gives npos, the largest value, for a missing name. That fails one of these comparisons
  // for sv, ov or wl; a missing lx would pass here but is caught by the ListsCommand check above.
  EXPECT_LT(sv, ov);
  EXPECT_LT(ov, wl);
  EXPECT_LT(wl, lx);
  // Help and the bare program print the same screen.
  EXPECT_EQ(RunKorvel({"--help"}).out, r.out);
  EXPECT_EQ(RunKorvel({"help"}).out, r.out);
}

TEST(Entry, VersionPrintsNameAndVersionOnly) {
  for (const char* option : {"--version", "-v", "-version", "--version=true"}) {
    // The namespace after the option must have no effect: the exact comparison below leaves no
    // room for its help.
    ProcessResult r = RunKorvel({option, "sv"});
    EXPECT_EQ(r.status, 0) << option;
    EXPECT_EQ(r.out, "korvel version 1.5.0\n") << option;
  }
}

TEST(Entry, NamespaceWithoutCommandListsItsCommands) {
  ProcessResult sv = RunKorvel({"sv"});
  EXPECT_EQ(sv.status, 0);
  EXPECT_THAT(sv.out, HasSubstr("Stavora commands"));
  EXPECT_THAT(sv.out, HasSubstr("help, h"));

  ProcessResult lx = RunKorvel({"lx"});
  EXPECT_EQ(lx.status, 0);
  EXPECT_THAT(lx.out, ListsCommand("offline-update", "Download Lumenix offline updates"));
  // Both other ways of asking for a namespace's help must give the identical text, not just a
  // similar one.
  EXPECT_EQ(RunKorvel({"help", "lx"}).out, lx.out);
  EXPECT_EQ(RunKorvel({"lx", "-h"}).out, lx.out);
}

TEST(Entry, UnknownCommandWordFails) {
  struct Case {
    std::vector<std::string> args;
    std::string word;
  };
  // The last case passes one empty argument, which counts as an unknown word, unlike no argument
  // at all, which shows the help. After "help", an unknown topic gets the same message.
  for (const Case& c :
       {Case{{"foo"}, "foo"}, Case{{"sv", "foo"}, "foo"}, Case{{"lx", "offline"}, "offline"},
        Case{{"help", "nope"}, "nope"}, Case{{""}, ""}}) {
    ProcessResult r = RunKorvel(c.args);
    EXPECT_EQ(r.status, 1) << c.word;
    // Comparing the whole output also shows that no help screen follows the message.
    EXPECT_EQ(r.out, "No help topic for '" + c.word + "'\n");
  }
}

TEST(Entry, RejectedCommandLineFailsWithUsageAndHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string helpOf;
  };
  // The help shown belongs to the level where the option was rejected: the program, a namespace or
  // a command. In the last case -x follows the plain argument "a" and is still read as an option.
  for (const Case& c : {Case{{"--foo"}, "korvel 1.5.0"}, Case{{"sv", "--foo"}, "korvel sv"},
                        Case{{"lx", "offline-update", "--foo=1"}, "korvel lx offline-update"},
                        Case{{"lx", "offline-update", "a", "-x"}, "korvel lx offline-update"}}) {
    ProcessResult r = RunKorvel(c.args);
    EXPECT_EQ(r.status, 1) << c.helpOf;
    EXPECT_THAT(r.out, StartsWith("Incorrect Usage.\n")) << c.helpOf;
    EXPECT_THAT(r.out, HasSubstr("\n" + c.helpOf)) << c.helpOf;
    // The offline-update action prints an "[Error:]" line when it runs, as the next test shows, so
    // the absence of one means that parsing stopped the command first.
    EXPECT_THAT(r.out, Not(HasSubstr("[Error:]"))) << "no action may run";
  }
}

TEST(Entry, OfflineUpdateIsNotAvailable) {
  const std::string line =
      "[Error:] The offline-update command is not available in this version of korvel.\n";
  ProcessResult r = RunKorvel({"lx", "offline-update"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, line);
  // Error lines stay at level ERROR.
  ProcessOptions quiet;
  quiet.env = {{"KORVEL_CLI_LOG_LEVEL", "ERROR"}};
  // The extra arguments must not change the outcome: same status and same line as without them.
  ProcessResult q = RunKorvel({"lx", "offline-update", "some", "args"}, quiet);
  EXPECT_EQ(q.status, 1);
  EXPECT_EQ(q.out, line);
}

TEST(Entry, OnlyExactlyPanicTurnsAReportedFailureIntoAFatalFault) {
  // A configuration file that does not decode is a failure reported where it
  // is read; the command reads it before anything else.
  struct Case {
    std::string mode;
    bool panic;
  };
  // Only the exact lower-case word switches the mode; an empty value, capitals or another word
  // keep the ordinary reporting.
  const Case cases[] = {{"", false}, {"PANIC", false}, {"Return", false}, {"panic", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.mode + "'");
    KorvelHome home;
    std::filesystem::create_directories(home.Home() / ".korvel");
    // The folder has to exist first, because ofstream does not create it. The temporary stream is
    // closed at the end of this statement, so the program started below finds the complete text.
    std::ofstream(home.Home() / ".korvel" / "korvel-cli.conf") << "{broken";
    ProcessOptions options;
    options.env["KORVEL_CLI_ERROR_HANDLING"] = c.mode;
    ProcessResult r = home.Run({"sv", "search", "repo"}, options);
    const std::string failure = "could not be read: the content is not valid JSON";
    if (c.panic) {
      // In this mode the status is 2 instead of 1, and the same failure text moves from stdout to
      // stderr, leaving stdout empty.
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, HasSubstr(failure));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.out, StartsWith("[Error:] The configuration file "));
      EXPECT_THAT(r.out, HasSubstr(failure));
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
}  // namespace korvel::testsupport
