// What an ending signal leaves behind: the run's unfinished temporary files
// and folder go, files already renamed into place stay, and the terminal gets
// its settings back. Each case runs in a forked child that the signal ends.
#include "platform/signals/signals.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "platform/fileio/fileio.hpp"
#include "platform/term/term.hpp"
#include "support/tempdir.hpp"

namespace korvel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Waits for the signal thread to end the process; status 1 if it never does.
[[noreturn]] void AwaitTheEnd() {
  std::this_thread::sleep_for(10s);
  std::_Exit(1);
}

class EndingSignal : public ::testing::Test {
 protected:
  // The child shares this process's folders and terminal.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
};

TEST_F(EndingSignal, RemovesUnfinishedFilesAndFoldersAndKeepsCommittedOnes) {
  testsupport::TempDir dir;
  const fs::path done = dir.Path("done.bin");
  const fs::path open = dir.Path("open.bin");
  dir.WriteFile("open.bin", "old");
  EXPECT_EXIT(
      {
        signals::HandleEndingSignals();
        fileio::TempFile committed;
        (void)committed.Create(done, 0644);
        (void)fileio::WriteAll(committed.fd(), "new");
        (void)committed.Commit(done);
        fileio::TempFile unfinished;
        (void)unfinished.Create(open, 0644);
        (void)fileio::WriteAll(unfinished.fd(), "half");
        signals::CreateRemovable([&] {
          fs::create_directories(dir.Path("run/sub"));
          return dir.Path("run").string();
        });
        ::kill(::getpid(), SIGTERM);
        AwaitTheEnd();
      },
      ::testing::ExitedWithCode(143), "");
  EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"done.bin", "open.bin"}));
  EXPECT_EQ(dir.ReadFile("done.bin"), "new");
  EXPECT_EQ(dir.ReadFile("open.bin"), "old");
}

TEST_F(EndingSignal, InterruptDuringAPasswordPromptRestoresTheTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ECHO);
  EXPECT_EXIT(
      {
        signals::HandleEndingSignals();
        // Interrupts once the prompt has turned echo off.
        std::thread interrupter([slave] {
          for (int i = 0; i < 400; ++i) {
            termios now{};
            ::tcgetattr(slave, &now);
            if (!(now.c_lflag & ECHO)) break;
            std::this_thread::sleep_for(5ms);
          }
          ::kill(::getpid(), SIGINT);
        });
        interrupter.detach();
        (void)term::ReadPassword(slave);
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(130), "");
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace korvel
