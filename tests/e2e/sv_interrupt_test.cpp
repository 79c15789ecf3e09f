/*
 * Starts real downloads against a fake server that stalls in the middle of each answer, signals
 * the running process, and checks its exit status, its output and the files it leaves. A test
 * first calls ServeStalling to set up the query answer and the file, then DownloadAndSignal, which
 * waits until temporary files and requests show that the transfer is under way. Both rely on the
 * server, home and work folder of the fixture, which last for a whole test, so a test with several
 * rows has to clean them between runs. The last test needs no signal and checks how a huge thread
 * count is limited.
 */
#include <signal.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "e2e/sv_fixture.hpp"
#include "e2e/sv_support.hpp"

namespace korvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

class SvInterrupt : public SvFixture {
 protected:
  // Serves big.bin of size bytes (ranges too) so that every answer sends its
  // first kilobyte and then stalls, keeping the download running.
  void ServeStalling(size_t size) {
    // The handler keeps its own copy, since it runs long after this function has returned.
    const std::string content(size, 'x');
    server.On("POST", "/api/search/uql",
              Reply::Text(200, R"({"results":[{"repo":"repo","path":".","name":"big.bin",)"
                               R"("actual_md5":"m","actual_sha1":"s","size":)" +
                                   std::to_string(size) + "}]}"));
    server.On("GET", "/repo/big.bin", [content](const RecordedRequest& r) {
      Reply reply = Reply::Ranged(content, r);
      // Just the GET answers stall. A HEAD passes through the same handler and must be answered at
      // once, or the download would wait before it fetched anything.
      if (r.method == "GET") {
        reply.truncateAt = 1000;
        reply.stallBeforeClose = 60s;
      }
      return reply;
    });
  }

  // Hidden temporary files beside the destination.
  std::vector<fs::path> TempFiles() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(work.path())) {
      if (e.path().filename().string().rfind(".big.bin.", 0) == 0) out.push_back(e.path());
    }
    return out;
  }

  // Run folders under TMPDIR.
  std::vector<fs::path> RunFolders() const {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(home.Tmp())) {
      if (e.path().filename().string().rfind("korvel.cli.", 0) == 0) out.push_back(e.path());
    }
    return out;
  }

  // Runs the download of big.bin, and sends signal once its temporary file
  // exists and gets lengthy answers asked for by gets requests. With terminal,
  // stderr is a pseudo-terminal outside CI.
  testsupport::ProcessResult DownloadAndSignal(int signal, size_t gets, bool terminal = false) {
    // The shell writes its own process id here and then replaces itself with exec, which keeps the
    // id, so the signal reaches korvel itself and not a parent shell.
    const fs::path pidFile = home.Root().Path("korvel.pid");
    testsupport::ProcessOptions options;
    options.stderrTerminal = terminal;
    if (terminal) options.unsetEnv.push_back("CI");
    options.env["KORVEL_CLI_OFFER_CONFIG"] = "false";
    options.home = home.Home();
    options.tmpdir = home.Tmp();
    options.cwd = work.path();
    testsupport::ProcessResult result;
    std::thread child([&] {
      result = testsupport::RunProcess(
          "/bin/bash",
          {"-c", "echo $$ > \"$0\"; exec \"$1\" sv download repo/big.bin --url=\"$2\"",
           pidFile.string(), testsupport::KorvelBinary().string(), server.Url("/")},
          options);
    });
    pid_t pid = 0;
    bool running = false;
    // Polls for at most 400 times 25 ms, about 10 s plus the checks. A pid file that is missing or
    // still empty leaves pid at 0 and the loop goes on.
    for (int i = 0; i < 400 && !running; ++i) {
      std::this_thread::sleep_for(25ms);
      std::ifstream(pidFile) >> pid;
      running = pid > 0 && !TempFiles().empty() && Calls("GET").size() >= gets;
    }
    // A download that never got going is killed, so that join does not wait for the stalled
    // answers. The result is read after join, when the thread has finished writing it.
    if (pid > 0) ::kill(pid, running ? signal : SIGKILL);
    child.join();
    EXPECT_TRUE(running) << "the download never got going";
    return result;
  }
};

// The expected status is 128 plus the signal number: 130 for SIGINT (2) and 143 for SIGTERM (15).
// A signal of 0 in the result means that the process cleaned up and exited by itself.
TEST_F(SvInterrupt, SignalRemovesWhatTheRunCreatedAndKeepsTheDestination) {
  struct Row {
    int signal;
    size_t size;  // 1 MB goes in one stream, 6 MB in three ranges
    size_t gets;
    int status;
  };
  const Row rows[] = {
      {SIGINT, 1000000, 1, 130},
      {SIGINT, 6000000, 3, 130},
      {SIGTERM, 6000000, 3, 143},
      {SIGTERM, 1000000, 1, 143},
  };
  for (const Row& row : rows) {
    // Requests or temporary files left from an earlier row would make the wait end too early, and
    // leftovers would fail the emptiness checks of this row.
    server.ClearRequests();
    for (const fs::path& left : TempFiles()) fs::remove(left);
    for (const fs::path& left : RunFolders()) fs::remove_all(left);
    ServeStalling(row.size);
    work.WriteFile("big.bin", "old");
    auto r = DownloadAndSignal(row.signal, row.gets);
    EXPECT_EQ(r.signal, 0) << row.signal << " " << row.size;
    EXPECT_EQ(r.status, row.status) << r.out;
    EXPECT_TRUE(TempFiles().empty()) << row.signal << " " << row.size;
    EXPECT_TRUE(RunFolders().empty()) << row.signal << " " << row.size;
    EXPECT_EQ(work.ReadFile("big.bin"), "old");
  }
}

// With a terminal on stderr the status line is drawn, and the output must end with a carriage
// return and the escape that clears to the end of the line.
TEST_F(SvInterrupt, SignalErasesTheStatusLine) {
  ServeStalling(1000000);
  auto r = DownloadAndSignal(SIGINT, 1, true);
  EXPECT_EQ(r.status, 130) << r.out;
  EXPECT_THAT(r.err, HasSubstr("big.bin\x1b[K"));
  EXPECT_THAT(r.err, ::testing::EndsWith("\r\x1b[K"));
}

// With 40 files and a limit of 32 threads, f31 goes to thread 31 and f32 wraps round to thread 0.
TEST_F(SvInterrupt, AbsurdThreadCountIsCapped) {
  std::vector<std::vector<std::string>> items;
  for (int i = 0; i < 40; ++i) items.push_back({"repo", ".", "f" + std::to_string(i)});
  server.On("POST", "/api/search/uql", Reply::Text(200, testsupport::UqlAnswer(items)));
  auto r = Sv({"download", "repo/*", "--dry-run", "--threads=2000000000"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Thread 31] [Dry run] Downloading repo/f31"));
  EXPECT_THAT(r.out, HasSubstr("[Thread 0] [Dry run] Downloading repo/f32"));
  EXPECT_THAT(r.out, Not(HasSubstr("[Thread 32]")));
}

}  // namespace
}  // namespace korvel::e2e
