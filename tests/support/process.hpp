// Runs a program (normally the built korvel) as a child process for an
// end-to-end test and collects what it printed and how it ended.
//
//   korvel::testsupport::KorvelHome home;              // fresh HOME and TMPDIR
//   auto r = home.Run({"sv", "ping", "--url=http://127.0.0.1:8081/"});
//   EXPECT_EQ(r.status, 1);
//   EXPECT_THAT(r.out, testing::HasSubstr("[Error:] "));
//   // home.Home() / ".korvel" / "korvel-cli.conf" stays until `home` is destroyed
//
// or, for one run with throw-away folders:
//
//   auto r = korvel::testsupport::RunKorvel({"--version"});
//
// The child's environment is the test's own environment with these changes,
// applied in this order:
//   1. every KORVEL_CLI_* variable and the proxy variables (http_proxy,
//      https_proxy, all_proxy, no_proxy in both letter cases) are removed, so
//      the outer shell cannot change what a test sees;
//   2. HOME and TMPDIR are set to the run's folders;
//   3. the variables of ProcessOptions::env are set (they may override HOME
//      or TMPDIR, or put a KORVEL_CLI_* variable back);
//   4. the variables named in ProcessOptions::unsetEnv are removed (for
//      example "HOME" to test a missing home directory).
// Standard input is /dev/null unless stdinText is given, in which case the
// text is written to a pipe that is then closed, or stdinFile; it is never a
// terminal. Standard output is a pipe (read whole, or closed after
// stdoutLimit bytes) or stdoutFile; standard error is a pipe or, on request, a
// pseudo-terminal.
// The child runs in its own process group, in the home folder unless cwd is
// given; when the time limit passes, the whole group is killed with SIGKILL
// and timedOut is set.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/tempdir.hpp"

namespace korvel::testsupport {

// How to run the child. Every field has a usable default.
struct ProcessOptions {
  // Variables to set in the child, after HOME and TMPDIR.
  std::map<std::string, std::string> env;
  // Variables to remove from the child's environment, last.
  std::vector<std::string> unsetEnv;
  // Text for the child's standard input; /dev/null when absent.
  std::optional<std::string> stdinText;
  // A file the child's standard input reads instead (/dev/zero, say); wins
  // over stdinText.
  std::filesystem::path stdinFile;
  // A file the child's standard output writes to instead of the pipe
  // (/dev/full, say); out then stays empty.
  std::filesystem::path stdoutFile;
  // The test stops reading standard output after this many bytes and closes
  // its end of the pipe, as `| head -c N` does.
  std::optional<size_t> stdoutLimit;
  // HOME for the child; empty: a fresh folder made for this run and removed after it.
  std::filesystem::path home;
  // TMPDIR for the child; empty: a fresh folder made for this run and removed after it.
  std::filesystem::path tmpdir;
  // Working folder of the child; empty: the HOME folder.
  std::filesystem::path cwd;
  // Standard error is the slave side of a new pseudo-terminal instead of a
  // pipe: what the child writes there arrives in err as the terminal passes
  // it on (a "\n" becomes "\r\n").
  bool stderrTerminal = false;
  // The width of that terminal; 0 leaves it unset (the terminal tells none).
  unsigned short stderrColumns = 0;
  // The child is killed when it has not ended within this time.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

// How the child ended and what it wrote.
struct ProcessResult {
  // Everything written on standard output.
  std::string out;
  // Everything written on standard error.
  std::string err;
  // The exit status; -1 when the child was ended by a signal or could not start.
  int status = -1;
  // The signal that ended the child, 0 when it exited.
  int signal = 0;
  // True when the child was killed because the time limit passed.
  bool timedOut = false;
};

// The child's environment as "NAME=value" entries, built as described above.
std::vector<std::string> BuildEnvironment(const std::filesystem::path& home,
                                          const std::filesystem::path& tmpdir,
                                          const ProcessOptions& options);

// Runs program with args (not including the program name itself). A program
// that cannot be started gives status 127 and the reason on err.
ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// The path of the built korvel binary.
std::filesystem::path KorvelBinary();

// RunProcess(KorvelBinary(), args, options).
ProcessResult RunKorvel(const std::vector<std::string>& args, const ProcessOptions& options = {});

// A fresh HOME and TMPDIR kept across several runs of korvel, for tests that
// run it more than once or look at the files it leaves (configuration file,
// build store, downloads). Both folders are removed with the object.
class KorvelHome {
 public:
  KorvelHome();

  // The folder given to the child as HOME.
  const std::filesystem::path& Home() const { return home_; }
  // The folder given to the child as TMPDIR.
  const std::filesystem::path& Tmp() const { return tmp_; }
  // The folder holding both, for files a test wants to keep beside them.
  const TempDir& Root() const { return root_; }

  // Runs korvel with HOME and TMPDIR set to this object's folders (unless
  // options names others).
  ProcessResult Run(const std::vector<std::string>& args, ProcessOptions options = {}) const;

 private:
  TempDir root_;
  std::filesystem::path home_;
  std::filesystem::path tmp_;
};

}  // namespace korvel::testsupport
