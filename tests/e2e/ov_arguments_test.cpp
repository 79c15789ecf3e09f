// Argument and option checks of the ov package, version, signing and log
// commands: each rejection prints its one message, ends with status 1 and
// sends nothing; the help lists the commands and options in their order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "ov_fixture.hpp"

namespace korvel::e2e {
namespace {

using testing::HasSubstr;

// Checks what the ov commands refuse and what their help prints. A Case pairs a command line with
// the text it must be refused with, without the "[Error:] " in front and the line break behind.
// The table tests run each row with a key added, ExpectRejected compares the status and the whole
// output, and one request count after the loop covers all rows. The help tests split the printed
// text into lines and compare names in order, or look for single usage texts.
struct Case {
  std::vector<std::string> args;
  std::string message;
};

void ExpectRejected(const ProcessResult& r, const Case& c) {
  // The joined arguments name the failing row, since many rows share one message.
  std::string line;
  for (const std::string& a : c.args) line += a + " ";
  EXPECT_EQ(r.status, 1) << line;
  EXPECT_EQ(r.out, "[Error:] " + c.message + "\n") << line;
}

class OvArguments : public OvFixture {};

TEST_F(OvArguments, WrongCountsAndMalformedCoordinatesAreRefusedBeforeAnyRequest) {
  const std::string wrong = "Wrong number of arguments. " + kHint;
  const std::string packageForm = "Expecting an argument in the form of subject/repository/package";
  const std::string fileForm = "Expecting an argument in the form of subject/repository/file-path";
  // Long and short command names are mixed among the rows. version-create words its count message
  // without the full stop, so its rows do not use wrong. logs takes one argument or three, with
  // download as the first of three.
  const Case cases[] = {
      {{"package-show"}, wrong},
      {{"ps", "s/r/p", "x"}, wrong},
      {{"pc"}, wrong},
      {{"package-update", "s/r/p", "x"}, wrong},
      {{"pd", "s/r/p", "x"}, wrong},
      // --quiet takes the package as its value, leaving no argument.
      {{"pd", "--quiet", "s/r/p"}, wrong},
      {{"vs"}, wrong},
      {{"vu", "a", "b"}, wrong},
      {{"vd"}, wrong},
      {{"version-publish", "a", "b"}, wrong},
      {{"vc"}, "Wrong number of arguments " + kHint},
      {{"version-create", "a", "b"}, "Wrong number of arguments " + kHint},
      {{"us"}, wrong},
      {{"gsf", "a", "b"}, wrong},
      {{"gpg-sign-ver"}, wrong},
      {{"logs"}, wrong},
      {{"l", "download", "s/r/p"}, wrong},
      {{"logs", "a", "b", "c", "d"}, wrong},
      {{"logs", "fetch", "s/r/p", "log.csv"}, "Unkown argument fetch. " + kHint},
      {{"ps", "s/r"}, packageForm},
      {{"pu", "s/r/p/1.0"}, packageForm},
      {{"logs", "s/r"}, packageForm},
      {{"logs", "download", "s/r/p/v", "log.csv"}, packageForm},
      {{"vs", "s/r/p/1.0/x"}, "Unexpected format for argument: s/r/p/1.0/x"},
      {{"vc", "s/r/p/1/2"}, "Unexpected format for argument: s/r/p/1/2"},
      {{"us", "s/r"}, fileForm},
      {{"gsf", "s"}, fileForm},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Without a key the row could end with the missing-key message instead of its own.
    args.push_back("--key=K");
    ExpectRejected(Ov(args), c);
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(OvArguments, OptionChecksComeBeforeAnyRequest) {
  // The package, version and file arguments are well formed here, so only an option can cause the
  // refusal. In the second row --pub-dn=true passes and the message names --pub-stats. Numbers
  // have to be whole: 12.5 is refused like 1h.
  const Case cases[] = {
      {{"pc", "s/r/p", "--pub-dn=yes"}, "The --pub-dn option should have a boolean value."},
      {{"pu", "s/r/p", "--pub-dn=true", "--pub-stats=1"},
       "The --pub-stats option should have a boolean value."},
      {{"vc", "s/r/p/1", "--github-tag-rel-notes=T"},
       "The --github-tag-rel-notes option should have a boolean value."},
      {{"vu", "s/r/p/1", "--github-tag-rel-notes=no"},
       "The --github-tag-rel-notes option should have a boolean value."},
      {{"us", "s/r/a.txt", "--valid-for=1h"},
       "The '--valid-for' option should have a numeric value."},
      {{"us", "s/r/a.txt", "--valid-for=12.5"},
       "The '--valid-for' option should have a numeric value."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--key=K");
    ExpectRejected(Ov(args), c);
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(OvArguments, LogNamesThatAreNoPlainFileNameAreRefused) {
  // The log would be stored under this name in the working folder, so a name with a folder in it,
  // a dot name and an empty one are refused.
  for (const std::string name : {"../escape.csv", "sub/log.csv", ".", "..", ""}) {
    ProcessResult r = Ov({"logs", "download", "s/r/p", name, "--key=K"});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_THAT(r.out, HasSubstr("[Error:] The log name \"" + name + "\"")) << name;
  }
  EXPECT_EQ(server.RequestCount(), 0u);
  // The command runs in work, so a file created there before the refusal would show here.
  EXPECT_TRUE(std::filesystem::is_empty(work.path()));
}

TEST_F(OvArguments, WithoutAKeyTheCommandEndsBeforeAnyRequest) {
  // The first row spells out its type so that the compiler can deduce a list of vectors; the other
  // braces follow it. The rows are complete except for the key.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"ps", "s/r/p"},
                                               {"vp", "s/r/p/1"},
                                               {"gsv", "s/r/p/1"},
                                               {"logs", "s/r/p"},
                                               {"pc", "s/r/p"},
                                               {"us", "s/r/a.txt"}}) {
    ProcessResult r = Ov(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out,
              "[Error:] Please set your Ovento API key using the config command or send it as the "
              "--key option.\n")
        << args[0];
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

// The "name, alias  usage" lines of a help text, in order.
std::vector<std::string> CommandLines(const std::string& help) {
  std::vector<std::string> out;
  std::istringstream in(help);
  std::string line;
  while (std::getline(in, line)) {
    const size_t comma = line.find(", ");
    // Command lines start with two blanks and hold a comma followed by a blank; option lines start
    // with two blanks as well and are told apart by their dashes.
    if (line.rfind("  ", 0) != 0 || line.rfind("  --", 0) == 0 || comma == std::string::npos)
      continue;
    // In "  logs, l   Download" the comma is at 6 and the alias ends at 9, so 7 characters, "logs,
    // l", are taken from offset 2. The padding before the usage shrinks to one blank, so column
    // widths do not matter.
    const size_t aliasEnd = line.find(' ', comma + 2);
    const size_t usage = line.find_first_not_of(' ', aliasEnd);
    out.push_back(line.substr(2, aliasEnd - 2) + " " + line.substr(usage));
  }
  return out;
}

TEST_F(OvArguments, HelpListsTheCommandsInTheirOrderWithAliasesAndUsages) {
  const std::vector<std::string> expected = {
      "package-show, ps Show Package details",
      "package-create, pc Create Package",
      "package-update, pu Update Package",
      "package-delete, pd Delete Package",
      "version-show, vs Show Version",
      "version-create, vc Create Version",
      "version-update, vu Update Version",
      "version-delete, vd Delete Version",
      "version-publish, vp Publish Version",
      "url-sign, us Create Signed Download URL",
      "gpg-sign-file, gsf GPF Sign file",
      "gpg-sign-ver, gsv GPF Sign Version",
      "logs, l Download available log files for a package",
  };
  const std::vector<std::string> listed = CommandLines(Ov({"--help"}).out);
  // Commands of other parts of the namespace sit between these; the order
  // of these among themselves is fixed.
  size_t next = 0;
  // next moves on only at the entry it waits for. If version-show came before package-delete, its
  // line would be passed over, next would stop at 4 and the comparison with 13 would fail.
  for (const std::string& line : listed) {
    if (next < expected.size() && line == expected[next]) ++next;
  }
  EXPECT_EQ(next, expected.size()) << testing::PrintToString(listed);
}

TEST_F(OvArguments, EachCommandListsItsOptionsInOrderAfterUserAndKey) {
  struct Options {
    std::string command;
    std::vector<std::string> names;
  };
  const std::vector<std::string> package = {
      "licenses",        "vcs-url",       "pub-dn",      "pub-stats",        "desc",
      "labels",          "cust-licenses", "website-url", "issuetracker-url", "github-repo",
      "github-rel-notes"};
  const std::vector<std::string> version = {"github-tag-rel-notes", "desc", "released",
                                            "github-rel-notes", "vcs-tag"};
  // The common options are left out of these lists; the loop puts user and key in front and help
  // behind, so pd becomes user, key, quiet, help.
  const Options all[] = {
      {"ps", {}},
      {"pc", package},
      {"pu", package},
      {"pd", {"quiet"}},
      {"vs", {}},
      {"vc", version},
      {"vu", version},
      {"vd", {"quiet"}},
      {"vp", {}},
      {"us",
       {"expiry", "valid-for", "callback-id", "callback-email", "callback-url", "callback-method"}},
      {"gsf", {"passphrase"}},
      {"gsv", {"passphrase"}},
      {"l", {}},
  };
  for (const Options& o : all) {
    std::istringstream help(Ov({o.command, "--help"}).out);
    std::vector<std::string> names;
    std::string line;
    while (std::getline(help, line)) {
      if (line.rfind("  --", 0) != 0) continue;
      // An option may be followed by an equals sign, a comma or a blank; the name ends at
      // whichever comes first.
      const size_t end = line.find_first_of("= ,", 4);
      names.push_back(line.substr(4, end - 4));
    }
    std::vector<std::string> want = {"user", "key"};
    want.insert(want.end(), o.names.begin(), o.names.end());
    want.push_back("help");
    EXPECT_EQ(names, want) << o.command;
  }
}

TEST_F(OvArguments, UsageTextsAreTheCommandsOwn) {
  // Help is printed without a key, although pc with a package and no key is refused in the test
  // above.
  const std::string pc = Ov({"pc", "--help"}).out;
  EXPECT_THAT(pc, HasSubstr("[Optional] Ovento username. If not set, the subject sent as part of "
                            "the command argument is used for authentication."));
  EXPECT_THAT(pc, HasSubstr("[Mandatory] Ovento API key"));
  EXPECT_THAT(pc, HasSubstr("[Optional] Package lables in the form of \"lable11\",\"lable2\"..."));
  const std::string vc = Ov({"vc", "--help"}).out;
  EXPECT_THAT(vc, HasSubstr("[Optional] Release date in ISO8601 format "
                            "(yyyy-MM-dd'T'HH:mm:ss.SSSZ)"));
  EXPECT_THAT(Ov({"vd", "--help"}).out,
              HasSubstr("[Default: false] Set to true to skip the delete confirmation message."));
  EXPECT_THAT(
      Ov({"us", "--help"}).out,
      HasSubstr("Will use POST by default. Supported methods are: GET, POST, PUT and HEAD."));
  EXPECT_THAT(Ov({"gsv", "--help"}).out, HasSubstr("[Optional] GPG passphrase."));
}

}  // namespace
}  // namespace korvel::e2e
