// The process runner that every end-to-end test stands on, checked against /bin/sh.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/process.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;
using testing::Not;

// Passes the script as one argument to "sh -c", so quoting and redirection are the shell's and not
// the runner's.
ProcessResult Sh(const std::string& script, const ProcessOptions& options = {}) {
  return RunProcess("/bin/sh", {"-c", script}, options);
}

TEST(RunProcess, SeparatesStdoutStderrAndExitStatus) {
  ProcessResult r = Sh("printf 'out\\n'; printf 'err\\n' >&2; exit 3");
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.signal, 0);
  EXPECT_FALSE(r.timedOut);
}

TEST(RunProcess, StdinIsEmptyAndNotATerminalUnlessTextIsGiven) {
  // "wc -c" returns only at the end of its input, so the run would hang if stdin were left open
  // without data.
  ProcessResult closed = Sh("if [ -t 0 ]; then echo tty; fi; wc -c");
  EXPECT_EQ(closed.status, 0);
  EXPECT_THAT(closed.out, Not(HasSubstr("tty")));
  EXPECT_THAT(closed.out, HasSubstr("0"));

  ProcessOptions options;
  options.stdinText = "first line\nsecond\n";
  // "read" takes one line and puts everything after the first word into b, hence "[line]"; "cat"
  // then passes on the rest.
  ProcessResult fed = Sh("read a b; echo \"[$b]\"; cat", options);
  EXPECT_EQ(fed.out, "[line]\nsecond\n");
}

TEST(RunProcess, LargeStdinAndStdoutDoNotDeadlock) {
  // More than a pipe buffer in both directions at once.
  ProcessOptions options;
  // "cat" writes while it still reads, so a runner that sent all of this 1 MiB before reading any
  // output would block along with it.
  options.stdinText = std::string(1 << 20, 'x');
  ProcessResult r = Sh("cat", options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), size_t{1} << 20);
}

TEST(RunProcess, FreshHomeAndTmpdirAndEnvironmentChanges) {
  ::setenv("KORVEL_CLI_LOG_LEVEL", "ERROR", 1);
  ::setenv("KORVEL_RUNNER_KEEP", "kept", 1);
  ProcessOptions options;
  options.env = {{"EXTRA", "1"}};
  // Only the second variable is listed. The log level is also expected to be unset in the child,
  // so the runner drops that one by itself. "${NAME-unset}" prints "unset" only when the variable
  // does not exist at all.
  options.unsetEnv = {"KORVEL_RUNNER_KEEP"};
  ProcessResult r =
      Sh("echo \"home=$HOME tmp=$TMPDIR pwd=$(pwd)\"; echo \"level=${KORVEL_CLI_LOG_LEVEL-unset}\";"
         " echo \"extra=$EXTRA keep=${KORVEL_RUNNER_KEEP-unset}\"; ls -A \"$HOME\" | wc -l",
         options);
  ::unsetenv("KORVEL_CLI_LOG_LEVEL");
  ::unsetenv("KORVEL_RUNNER_KEEP");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("level=unset"));
  EXPECT_THAT(r.out, HasSubstr("extra=1 keep=unset"));
  EXPECT_THAT(r.out, HasSubstr("korvel-run-"));
  EXPECT_THAT(r.out, Not(HasSubstr("home=/root ")));
  // The working folder is the (empty) home.
  std::string home = r.out.substr(5, r.out.find(' ') - 5);
  // The home was cut from the first output line: five characters for "home=" are skipped and the
  // text up to the next space is taken.
  EXPECT_THAT(r.out, HasSubstr("pwd=" + home + "\n"));
  EXPECT_THAT(r.out, testing::EndsWith("0\n"));
  EXPECT_FALSE(std::filesystem::exists(home)) << "the run's own folders are removed after it";
}

TEST(RunProcess, KillsTheProcessGroupWhenTheTimeLimitPasses) {
  ProcessOptions options;
  // Far shorter than either sleep, so only the limit can end the run.
  options.timeout = std::chrono::seconds(2);
  // The background sleep keeps stdout open: it must be killed with the group.
  ProcessResult r = Sh("echo started; sleep 30 & sleep 30", options);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.signal, SIGKILL);
  // A killed process has no exit code, so the status is -1 and the signal tells the cause. Output
  // written before the kill is kept.
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "started\n");
}

TEST(RunProcess, ReportsAProgramThatCannotStart) {
  ProcessResult r = RunProcess("/nonexistent/program", {});
  // A failed start is reported like a finished run, with the status shells use for a command not
  // found and the reason in err.
  EXPECT_EQ(r.status, 127);
  EXPECT_THAT(r.err, HasSubstr("cannot run /nonexistent/program"));
}

// The folders belong to the KorvelHome object, not to a single run, and go when it is destroyed.
TEST(KorvelHome, KeepsItsFoldersAcrossRuns) {
  std::filesystem::path home;
  {
    KorvelHome korvelHome;
    home = korvelHome.Home();
    ProcessOptions options;
    // Without this the run would get a fresh home of its own, and the file would vanish with it.
    options.env = {{"HOME", korvelHome.Home().string()}};
    ProcessResult w = RunProcess("/bin/sh", {"-c", "echo kept > \"$HOME/file\""}, options);
    ASSERT_EQ(w.status, 0);
    EXPECT_EQ(korvelHome.Root().ReadFile("home/file"), "kept\n");
  }
  EXPECT_FALSE(std::filesystem::exists(home));
}

}  // namespace
}  // namespace korvel::testsupport
