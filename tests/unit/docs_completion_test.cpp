// The bash, zsh and fish completion scripts written from a small command tree,
// each driven the way its shell drives it, with one table of cases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "docs/completion.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace korvel::docs {
namespace {

using Words = std::vector<std::string>;

// app { ns { up (alias u) with text, path and boolean value options and two
// switches, taking a local file and a target; nested { leaf (alias l) } }, top
// with one switch, taking nothing or a verb and a name }.
cli::App FixtureApp() {
  auto noop = [](const cli::Context&) {};
  cli::Command up{
      "up",
      {"u"},
      "Send files",
      {cli::StringFlag{"url", "Server address", ""}, cli::StringFlag{"props", "Properties", "d"},
       cli::StringFlag{"spec", "Spec file", "", cli::ValueKind::kLocalPath},
       cli::StringFlag{"quiet", "Ask nothing", "", cli::ValueKind::kBoolean},
       cli::BoolFlag{"flat", "Flatten"}, cli::BoolFlag{"dry-run", "Only show"}},
      noop,
      {}};
  up.forms = {
      {"", {cli::Argument{"local file", {}, cli::ValueKind::kLocalPath}, cli::Argument{"target"}}}};
  cli::Command leaf{"leaf", {"l"}, "A deep command", {}, noop, {}};
  cli::Command nested{"nested", {}, "More commands", {}, nullptr, {leaf}};
  cli::Command ns{"ns", {}, "A namespace", {}, nullptr, {up, nested}};
  cli::Command top{"top", {}, "It's a top command", {cli::BoolFlag{"yes", "Agree"}}, noop, {}};
  top.forms = {{"", {}}, {"", {cli::Argument{"", {"show", "clear"}}, cli::Argument{"name"}}}};
  return cli::App{"app", "See the docs.", "9.9.9", {ns, top}};
}

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The candidates of a shell, one per line; files are listed without a trailing "/".
class CompletionTest : public testing::Test {
 protected:
  CompletionTest() {
    dir.WriteFile("work/alpha.txt", "a");
    dir.WriteFile("work/alpine/inner", "b");
    dir.WriteFile("work/beta", "c");
  }

  testsupport::ProcessResult RunShell(const std::string& shell, std::vector<std::string> args) {
    testsupport::ProcessOptions options;
    options.cwd = dir.Path("work");
    options.timeout = std::chrono::seconds(30);
    return testsupport::RunProcess(shell, args, options);
  }

  std::vector<std::string> Bash(const Words& words) {
    const auto script = dir.WriteFile("app.bash", BashCompletion(FixtureApp()));
    Words args = {"--norc", "-c",
                  "source \"$0\"; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _app;"
                  " printf '%s\\n' \"${COMPREPLY[@]}\"",
                  script.string()};
    args.insert(args.end(), words.begin(), words.end());
    return Check(RunShell("/bin/bash", args));
  }

  // zsh's completion system stubbed: _describe and compadd list what they are
  // given that starts with the word typed, _files the matching file names.
  std::vector<std::string> Zsh(const Words& words) {
    const auto script = dir.WriteFile("_app", ZshCompletion(FixtureApp()));
    Words args = {"-f", "-c",
                  "compdef() { :; }\n"
                  "_describe() { local -a a; a=(\"${(@P)4}\"); a=(${a%%:*});"
                  " print -l -- ${(M)a:#${cur}*}; }\n"
                  "_files() { print -l -- ${cur}*(N); }\n"
                  "compset() { cur=${cur#*=}; }\n"
                  "source \"$1\"; shift; words=(\"$@\"); CURRENT=$#; _app",
                  "zsh", script.string()};
    args.insert(args.end(), words.begin(), words.end());
    return Check(RunShell("/usr/bin/zsh", args));
  }

  std::vector<std::string> Fish(const Words& words) {
    const auto script = dir.WriteFile("app.fish", FishCompletion(FixtureApp()));
    std::string line;
    for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
    std::vector<std::string> out = Check(RunShell(
        "/usr/bin/fish", {"--no-config", "-c", "source $argv[1]; complete -C $argv[2] | cut -f1",
                          script.string(), line}));
    for (std::string& candidate : out) {
      if (candidate.ends_with('/')) candidate.pop_back();
    }
    return out;
  }

  std::vector<std::string> Check(const testsupport::ProcessResult& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return SortedLines(r.out);
  }

  testsupport::TempDir dir;
};

TEST_F(CompletionTest, CandidatesFollowTheTreeInEveryShell) {
  struct Case {
    Words words;  // the last one is the word under the cursor
    Words want;
    std::string shells = "bzf";  // bash splits "--url=x" into three words, zsh and fish do not
  };
  const Case cases[] = {
      {{"app", ""}, {"h", "help", "ns", "top"}},
      {{"app", "n"}, {"ns"}},
      {{"app", "ns", ""}, {"h", "help", "nested", "u", "up"}},
      {{"app", "help", "n"}, {"ns"}},
      {{"app", "ns", "nested", "l"}, {"l", "leaf"}},
      // an alias selects its command; the options are those of the command
      {{"app", "ns", "u", "--f"}, {"--flat"}},
      {{"app", "ns", "up", "--"},
       {"--dry-run", "--flat", "--help", "--props", "--quiet", "--spec", "--url"}},
      {{"app", "top", "--"}, {"--help", "--yes"}},
      // file names only where a local path goes: the first argument, --spec
      {{"app", "ns", "up", "al"}, {"alpha.txt", "alpine"}},
      {{"app", "ns", "up", "x", "al"}, {}},
      {{"app", "ns", "up", "--url", "al"}, {}},
      {{"app", "ns", "up", "--spec", "al"}, {"alpha.txt", "alpine"}},
      {{"app", "ns", "up", "--flat", ""}, {"alpha.txt", "alpine", "beta"}},
      {{"app", "ns", "up", "x", "--", "b"}, {}},
      {{"app", "ns", "up", "--", "al"}, {"alpha.txt", "alpine"}},
      // true and false for a value read as a boolean
      {{"app", "ns", "up", "--quiet", ""}, {"false", "true"}},
      {{"app", "ns", "up", "a", "--quiet", "t"}, {"true"}},
      // a value option takes the next word; a switch does not
      {{"app", "ns", "up", "--url", "x", "--d"}, {"--dry-run"}},
      // the verbs where they stand
      {{"app", "top", ""}, {"clear", "show"}},
      {{"app", "top", "--yes", "s"}, {"show"}},
      {{"app", "top", "show", ""}, {}},
      // a word the tree does not know, and a command after help, offer nothing
      {{"app", "zz", ""}, {}},
      {{"app", "ns", "help", "up", ""}, {}},
      {{"app", "ns", "up", "--quiet", "=", ""}, {"false", "true"}, "b"},
      {{"app", "ns", "up", "--dry-run", "=", "f"}, {"false"}, "b"},
      {{"app", "ns", "up", "--spec", "=", "al"}, {"alpha.txt", "alpine"}, "b"},
      {{"app", "ns", "up", "--url", "=", "al"}, {}, "b"},
      {{"app", "ns", "up", "--url", "=", "x", "--fl"}, {"--flat"}, "b"},
      {{"app", "ns", "up", "--url", "=", "x", "al"}, {"alpha.txt", "alpine"}, "b"},
      {{"app", "ns", "up", "--quiet=t"}, {"true"}, "z"},
      {{"app", "ns", "up", "--url=x", "al"}, {"alpha.txt", "alpine"}, "zf"},
      {{"app", "-"}, {"--help", "--version", "-h", "-v"}, "b"},
  };
  for (const Case& c : cases) {
    const std::string label = testing::PrintToString(c.words);
    if (c.shells.find('b') != std::string::npos) {
      EXPECT_EQ(Bash(c.words), c.want) << "bash " << label;
    }
    if (c.shells.find('z') != std::string::npos) {
      EXPECT_EQ(Zsh(c.words), c.want) << "zsh " << label;
    }
    if (c.shells.find('f') != std::string::npos) {
      EXPECT_EQ(Fish(c.words), c.want) << "fish " << label;
    }
  }
}

TEST_F(CompletionTest, ZshAndFishShowTheUsageLines) {
  const std::string zsh = ZshCompletion(FixtureApp());
  EXPECT_THAT(zsh, testing::HasSubstr("up:Send files"));
  const auto script = dir.WriteFile("app.fish", FishCompletion(FixtureApp()));
  testsupport::ProcessResult r =
      RunShell("/usr/bin/fish",
               {"--no-config", "-c", "source $argv[1]; complete -C 'app '", script.string()});
  EXPECT_THAT(r.out, testing::HasSubstr("top\tIt's a top command"));
}

TEST(CompletionScript, LoadsWhenSourcedInsideAFunction) {
  // bash-completion's loader sources the file from inside a function.
  testsupport::TempDir dir;
  const auto script = dir.WriteFile("app.bash", BashCompletion(FixtureApp()));
  testsupport::ProcessResult r = testsupport::RunProcess(
      "/bin/bash", {"--norc", "-c",
                    "load() { source \"$0\"; }; load; COMP_WORDS=(app ''); COMP_CWORD=1; _app;"
                    " echo \"${COMPREPLY[*]}\"; complete -p app",
                    script.string()});
  EXPECT_EQ(r.out, "ns top help h\ncomplete -F _app app\n") << r.err;
}

}  // namespace
}  // namespace korvel::docs
