// What the build writes for people beside the binary: the manual page and the
// bash completion of the real command tree, and the suggestion after a
// mistyped command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/commandtree.hpp"
#include "docs/environment.hpp"
#include "docs/tree.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace korvel {
namespace {

using testing::HasSubstr;
using testsupport::RunProcess;

// Checks the manual page and the shell completions against three references: the command tree that
// app::MakeApp builds inside the test, the text under src, and the output of korvel itself. The
// page goes through groff and is then searched as plain text, so the tests see what a reader sees
// rather than the markup. The completion scripts are sourced by a real bash and a real zsh, and
// one table of expected words serves both. Folder locations arrive as the macros KORVEL_DOCS_DIR
// and KORVEL_SOURCE_DIR, so the generated files must exist before these tests run.
const std::filesystem::path kDocs = KORVEL_DOCS_DIR;

// A file that cannot be opened gives an empty string here, not a failure; the callers' own checks
// have to notice it.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The manual page rendered on one very long line per paragraph line.
std::string RenderedManPage() {
  // LL=5000n sets the line length and HY=0 turns hyphenation off. -P hands -cbou to the terminal
  // driver, which then writes neither escape sequences nor overstruck bold or underlined letters;
  // those would split the names searched for.
  testsupport::ProcessResult r = RunProcess(
      "/usr/bin/groff",
      {"-man", "-Tascii", "-P-cbou", "-rLL=5000n", "-rHY=0", (kDocs / "korvel.1").string()});
  // ASSERT_ macros return without a value and so cannot be used in a function returning a string;
  // after a failure the caller goes on with whatever was rendered.
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(ManPage, RendersWithoutWarnings) {
  // -ww turns on every warning and -z drops the formatted page, leaving only diagnostics. Warnings
  // need not change the exit status, hence the separate check that stderr is empty.
  testsupport::ProcessResult r =
      RunProcess("/usr/bin/groff", {"-man", "-ww", "-z", (kDocs / "korvel.1").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(ManPage, NamesEveryCommandAliasOptionAndVariable) {
  // Rendered on one very long line, without hyphenation or emphasis, so that
  // every name stands whole.
  const std::string page = RenderedManPage();
  const cli::App app = app::MakeApp();
  const std::vector<docs::TreeLevel> levels = docs::Levels(app);
  // Guards the loop below, which would pass without checking anything if the tree came out empty.
  ASSERT_GT(levels.size(), 5u);
  for (const docs::TreeLevel& level : levels) {
    EXPECT_THAT(page, HasSubstr(level.path));
    // A level without a command has only its path checked; the alias check below dereferences the
    // pointer.
    if (level.command == nullptr) continue;
    for (const std::string& alias : level.command->aliases) {
      // The path is part of the searched text, so the same alias listed under another command does
      // not satisfy the check.
      EXPECT_THAT(page, HasSubstr(level.path + " (alias " + alias)) << level.path;
    }
    for (const cli::Flag& flag : level.flags) {
      EXPECT_THAT(page, HasSubstr("--" + docs::FlagName(flag))) << level.path;
      // Only the first 40 characters of the usage are compared; substr gives the whole text when
      // it is shorter.
      EXPECT_THAT(page, HasSubstr(cli::FlagUsage(flag).substr(0, 40))) << level.path;
    }
  }
  for (const docs::EnvironmentVariable& variable : docs::EnvironmentVariables()) {
    EXPECT_THAT(page, HasSubstr(std::string(variable.name)));
  }
  for (const char* section : {"EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"}) {
    // The line breaks on both sides demand a heading alone on its line, so the same words inside a
    // paragraph do not count.
    EXPECT_THAT(page, HasSubstr("\n" + std::string(section) + "\n"));
  }
  EXPECT_THAT(page, HasSubstr("~/.korvel/korvel-cli.conf"));
}

// The KORVEL_CLI_ names written in the sources outside the documentation itself.
std::set<std::string> VariablesInSources() {
  std::set<std::string> names;
  const std::filesystem::path src = std::filesystem::path(KORVEL_SOURCE_DIR) / "src";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    // The documentation's own list must stay out, or the comparison would find each documented
    // name in the list itself. Only files directly in src/docs are skipped, as the immediate
    // parent folder is compared.
    if (!entry.is_regular_file() || entry.path().parent_path() == src / "docs") continue;
    const std::string text = ReadText(entry.path());
    for (size_t at = text.find("KORVEL_CLI_"); at != std::string::npos;
         at = text.find("KORVEL_CLI_", at + 1)) {
      // 11 is the length of "KORVEL_CLI_". The loop then extends the name over capitals, digits
      // and underscores, so in "KORVEL_CLI_LOG_LEVEL" it stops at the closing quote. The scan
      // reads plain text, so a name in a source comment counts too.
      size_t end = at + 11;
      while (end < text.size() &&
             (std::isupper(static_cast<unsigned char>(text[end])) ||
              std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
        ++end;
      }
      // The bare prefix with nothing after it is not a variable name and is left out.
      if (end > at + 11) names.insert(text.substr(at, end - at));
    }
  }
  return names;
}

TEST(ManPage, EnvironmentListMatchesTheVariablesTheCodeReads) {
  std::set<std::string> documented;
  for (const docs::EnvironmentVariable& variable : docs::EnvironmentVariables()) {
    // Other documented variables are left aside, since the source scan can find only names with
    // this prefix.
    if (variable.name.starts_with("KORVEL_CLI_")) documented.insert(std::string(variable.name));
  }
  const std::set<std::string> read = VariablesInSources();
  // Shows that the scan found something; two empty sets would compare equal below.
  EXPECT_THAT(read, testing::Contains("KORVEL_CLI_LOG_LEVEL"));
  // Equality works in both directions: a variable missing from the list fails, and so does a
  // listed one that the sources no longer mention.
  EXPECT_EQ(documented, read) << "src/docs/environment.cpp lists the variables of the code";
}

TEST(Synopses, EveryCommandShowsItsCommandLinesInHelpAndTheManPage) {
  const std::string page = RenderedManPage();
  const cli::App app = app::MakeApp();
  size_t commands = 0;
  for (const docs::TreeLevel& level : docs::Levels(app)) {
    if (!level.leaf) continue;
    ++commands;
    EXPECT_FALSE(level.command->forms.empty()) << level.path << " has no argument synopsis";
    std::vector<std::string> words;
    // Splits the path at blanks and drops its first word, the program name. For "korvel sv config"
    // at is 6 and end 9, giving "sv"; then at is 9 and end npos, where substr clips the huge
    // length and gives "config", and the loop ends.
    for (size_t at = level.path.find(' '); at != std::string::npos;) {
      const size_t end = level.path.find(' ', at + 1);
      words.push_back(level.path.substr(at + 1, end - at - 1));
      at = end;
    }
    words.push_back("--help");
    const std::string help = testsupport::RunKorvel(words).out;
    for (const std::string& line : cli::Synopses(*level.command, level.path)) {
      EXPECT_THAT(help, HasSubstr(line)) << level.path;
      // In the page the synopsis must fill a whole line at the seven-column indent. Comparing
      // positions keeps the entire page out of a failure message.
      EXPECT_NE(page.find("\n       " + line + "\n"), std::string::npos) << line;
    }
  }
  EXPECT_GT(commands, 30u);

  // The texts themselves, for the commands whose forms a newcomer looks for.
  struct Case {
    std::vector<std::string> words;  // a help command line
    std::string line;
  };
  // Short words such as ent, acc-keys and svi must yield lines with the full command name. The
  // logs entry starts with the indent of a continuation line, so it checks a later synopsis and
  // not the first.
  const Case cases[] = {
      {{"ov", "upload", "--help"},
       "Usage: korvel ov upload [options] <local path pattern> "
       "<subject/repository/package/version> [<target path>]\n"},
      {{"ov", "ent", "-h"},
       "Usage: korvel ov entitlements [options] <subject/repository[/package[/version]]>\n"
       "       korvel ov entitlements [options] show|create|update|delete "
       "<subject/repository[/package[/version]]>\n"},
      {{"ov", "acc-keys", "--help"},
       "Usage: korvel ov access-keys [options]\n"
       "       korvel ov access-keys [options] show|create|update|delete <key id>\n"},
      {{"ov", "logs", "--help"},
       "       korvel ov logs [options] download <subject/repository/package> <log name>\n"},
      {{"sv", "upload", "--help"},
       "Usage: korvel sv upload [options] <local path pattern> <target path>\n"
       "       korvel sv upload [options] --spec=<spec file>\n"},
      {{"sv", "c", "--help"}, "Usage: korvel sv config [options] [show|clear]\n"},
      {{"wl", "svi", "add", "--help"},
       "Usage: korvel wl sv-instances add [options] <instance name>\n"},
      // a namespace lists the command lines of its commands
      {{"ov", "--help"},
       "\n  korvel ov download-file [options] <subject/repository/file path> [<local path>]\n"},
      {{"wl", "sv-instances", "--help"}, "Command lines:\n  korvel wl sv-instances add [options]"},
      // the key's note, beside the usage text the command table gives
      {{"ov", "ps", "--help"},
       "[Mandatory] Ovento API key (a key stored by 'korvel ov config' or KORVEL_CLI_OVENTO_KEY "
       "does as well)\n"},
  };
  for (const Case& c : cases) {
    testsupport::ProcessResult r = testsupport::RunKorvel(c.words);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr(c.line)) << testing::PrintToString(c.words);
  }
}

// The completion of the real tree in a folder holding a.txt and a folder b, through
// bash and through zsh (its completion system stubbed as in the unit tests).
class RealCompletion : public testing::Test {
 protected:
  RealCompletion() {
    dir.WriteFile("a.txt", "a");
    dir.WriteFile("b/inner", "b");
  }

  // Runs the shell with words appended to args and returns the offered completions sorted and
  // joined by blanks, so that the order in which a shell lists them does not matter.
  std::string Run(const std::string& shell, std::vector<std::string> args,
                  const std::vector<std::string>& words) {
    args.insert(args.end(), words.begin(), words.end());
    testsupport::ProcessOptions options;
    options.cwd = dir.path();
    testsupport::ProcessResult r = RunProcess(shell, args, options);
    EXPECT_EQ(r.err, "") << shell;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      // With no completions, bash's printf still prints one blank line, which must not count as a
      // result.
      if (!line.empty()) lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& line : lines) out += (out.empty() ? "" : " ") + line;
    return out;
  }

  std::string Bash(const std::vector<std::string>& words) {
    // After -c, bash takes the next argument as $0, here the script's path, and the rest as "$@".
    // COMP_CWORD counts from 0, so the last word is the one completed: three words give 2.
    return Run("/bin/bash",
               {"--norc", "-c",
                "source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _korvel;"
                " printf '%s\\n' \"${COMPREPLY[@]}\"",
                (kDocs / "korvel.bash").string()},
               words);
  }

  std::string Zsh(const std::vector<std::string>& words) {
    // Here "zsh" fills $0 and the script's path is $1, shifted away before the words are taken;
    // CURRENT counts from 1, so three words give 3. The stubs filter by the script's variable cur:
    // _describe reads the array named by its fourth argument and cuts each entry at its first
    // colon, _files lists matching names or nothing, and compset drops everything up to the first
    // "=".
    return Run("/usr/bin/zsh",
               {"-f", "-c",
                "compdef() { :; }\n"
                "_describe() { local -a a; a=(\"${(@P)4}\"); a=(${a%%:*});"
                " print -l -- ${(M)a:#${cur}*}; }\n"
                "_files() { print -l -- ${cur}*(N); }\n"
                "compset() { cur=${cur#*=}; }\n"
                "source \"$1\"; shift; words=(\"$@\"); CURRENT=$#; _korvel",
                "zsh", (kDocs / "_korvel").string()},
               words);
  }

  testsupport::TempDir dir;
};

TEST_F(RealCompletion, VerbsBooleansAndFilesOnlyWhereFilesGo) {
  struct Case {
    std::vector<std::string> words;
    std::string want;  // sorted, space-separated
  };
  // The last word is the one being completed, and an empty one stands for a cursor after a blank.
  // In the acc-keys case --org=o comes before the verb and must not be taken for it.
  const Case cases[] = {
      {{"korvel", "s"}, "sv"},
      {{"korvel", "sv", "uplo"}, "upload"},
      {{"korvel", "sv", "dl", "--split-c"}, "--split-count"},
      {{"korvel", "lx", ""}, "h help offline-update"},
      {{"korvel", "ov", "ent", ""}, "create delete show update"},
      {{"korvel", "ov", "acc-keys", "--org=o", "u"}, "update"},
      {{"korvel", "ov", "logs", ""}, "download"},
      {{"korvel", "sv", "config", ""}, "clear show"},
      {{"korvel", "ov", "c", ""}, "clear show"},
      {{"korvel", "wl", "svi", ""}, "add h help remove"},
      {{"korvel", "ov", "pd", "--quiet", ""}, "false true"},
      {{"korvel", "sv", "upload", "x", "y", "--flat", "t"}, "true"},
      // file names for local paths: patterns, download targets, --spec, key paths
      {{"korvel", "sv", "upload", ""}, "a.txt b"},
      {{"korvel", "ov", "u", "a"}, "a.txt"},
      {{"korvel", "sv", "dl", "repo/x", ""}, "a.txt b"},
      {{"korvel", "ov", "dlf", "s/r/x", "a"}, "a.txt"},
      {{"korvel", "sv", "search", "--spec", "a"}, "a.txt"},
      {{"korvel", "sv", "search", "--ssh-key-path", "a"}, "a.txt"},
      // and nothing where the argument or value lives on a server or is plain text
      {{"korvel", "sv", "search", "a"}, ""},
      {{"korvel", "sv", "dl", "a"}, ""},
      {{"korvel", "ov", "u", "a.txt", "a"}, ""},
      {{"korvel", "ov", "ps", "a"}, ""},
      {{"korvel", "sv", "search", "--url", "a"}, ""},
      {{"korvel", "wl", "svi", "add", "a"}, ""},
  };
  for (const Case& c : cases) {
    const std::string label = testing::PrintToString(c.words);
    EXPECT_EQ(Bash(c.words), c.want) << "bash " << label;
    EXPECT_EQ(Zsh(c.words), c.want) << "zsh " << label;
  }
}

TEST(Entry, MistypedCommandGetsASuggestionAndStillFails) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // The whole output is compared, so "publish" must get no suggestion at all, and "svv upload"
  // must complain about the first word only.
  const Case cases[] = {
      {{"sv", "uplaod"}, "No help topic for 'uplaod'\nDid you mean 'upload'?\n"},
      {{"sv", "serach"}, "No help topic for 'serach'\nDid you mean 'search'?\n"},
      {{"svv", "upload"}, "No help topic for 'svv'\nDid you mean 'sv'?\n"},
      {{"sv", "publish"}, "No help topic for 'publish'\n"},
  };
  for (const Case& c : cases) {
    testsupport::ProcessResult r = testsupport::RunKorvel(c.args);
    EXPECT_EQ(r.status, 1) << c.want;
    EXPECT_EQ(r.out, c.want);
  }
}

}  // namespace
}  // namespace korvel
