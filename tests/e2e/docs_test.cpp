// What the build writes for people beside the binary: the manual page and the
// bash completion of the real command tree, and the suggestion after a
// mistyped command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/commandtree.hpp"
#include "docs/environment.hpp"
#include "docs/tree.hpp"
#include "support/process.hpp"

namespace korvel {
namespace {

using testing::HasSubstr;
using testsupport::RunProcess;

const std::filesystem::path kDocs = KORVEL_DOCS_DIR;

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ManPage, RendersWithoutWarnings) {
  testsupport::ProcessResult r =
      RunProcess("/usr/bin/groff", {"-man", "-ww", "-z", (kDocs / "korvel.1").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

TEST(ManPage, NamesEveryCommandAliasOptionAndVariable) {
  // Rendered on one very long line, without hyphenation or emphasis, so that
  // every name stands whole.
  testsupport::ProcessResult r = RunProcess(
      "/usr/bin/groff",
      {"-man", "-Tascii", "-P-cbou", "-rLL=5000n", "-rHY=0", (kDocs / "korvel.1").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string& page = r.out;
  const cli::App app = app::MakeApp();
  const std::vector<docs::TreeLevel> levels = docs::Levels(app);
  ASSERT_GT(levels.size(), 5u);
  for (const docs::TreeLevel& level : levels) {
    EXPECT_THAT(page, HasSubstr(level.path));
    if (level.command == nullptr) continue;
    for (const std::string& alias : level.command->aliases) {
      EXPECT_THAT(page, HasSubstr(level.path + " (alias " + alias)) << level.path;
    }
    for (const cli::Flag& flag : level.flags) {
      EXPECT_THAT(page, HasSubstr("--" + docs::FlagName(flag))) << level.path;
      EXPECT_THAT(page, HasSubstr(docs::FlagUsage(flag).substr(0, 40))) << level.path;
    }
  }
  for (const docs::EnvironmentVariable& variable : docs::EnvironmentVariables()) {
    EXPECT_THAT(page, HasSubstr(std::string(variable.name)));
  }
  for (const char* section : {"EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"}) {
    EXPECT_THAT(page, HasSubstr("\n" + std::string(section) + "\n"));
  }
  EXPECT_THAT(page, HasSubstr("~/.korvel/korvel-cli.conf"));
}

// The KORVEL_CLI_ names written in the sources outside the documentation itself.
std::set<std::string> VariablesInSources() {
  std::set<std::string> names;
  const std::filesystem::path src = std::filesystem::path(KORVEL_SOURCE_DIR) / "src";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file() || entry.path().parent_path() == src / "docs") continue;
    const std::string text = ReadText(entry.path());
    for (size_t at = text.find("KORVEL_CLI_"); at != std::string::npos;
         at = text.find("KORVEL_CLI_", at + 1)) {
      size_t end = at + 11;
      while (end < text.size() &&
             (std::isupper(static_cast<unsigned char>(text[end])) ||
              std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '_')) {
        ++end;
      }
      if (end > at + 11) names.insert(text.substr(at, end - at));
    }
  }
  return names;
}

TEST(ManPage, EnvironmentListMatchesTheVariablesTheCodeReads) {
  std::set<std::string> documented;
  for (const docs::EnvironmentVariable& variable : docs::EnvironmentVariables()) {
    if (variable.name.starts_with("KORVEL_CLI_")) documented.insert(std::string(variable.name));
  }
  const std::set<std::string> read = VariablesInSources();
  EXPECT_THAT(read, testing::Contains("KORVEL_CLI_LOG_LEVEL"));
  EXPECT_EQ(documented, read) << "src/docs/environment.cpp lists the variables of the code";
}

TEST(BashCompletion, CompletesTheRealTree) {
  struct Case {
    std::vector<std::string> words;
    std::string want;
  };
  const Case cases[] = {
      {{"korvel", "s"}, "sv"},
      {{"korvel", "sv", "uplo"}, "upload"},
      {{"korvel", "sv", "dl", "--split-c"}, "--split-count"},
      {{"korvel", "lx", ""}, "offline-update help h"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--norc", "-c",
                                     "source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1));"
                                     " _korvel; echo \"${COMPREPLY[*]}\"",
                                     (kDocs / "korvel.bash").string()};
    args.insert(args.end(), c.words.begin(), c.words.end());
    testsupport::ProcessResult r = RunProcess("/bin/bash", args);
    EXPECT_EQ(r.out, c.want + "\n") << testing::PrintToString(c.words) << r.err;
  }
}

TEST(Entry, MistypedCommandGetsASuggestionAndStillFails) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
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
