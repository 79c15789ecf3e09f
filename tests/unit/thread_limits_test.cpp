// A process that cannot start more threads (a container's limit) gets a
// reported failure, not a crash. The limit is made real in a child process by
// capping its address space so that only so many thread stacks fit.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/digest/digest.hpp"
#include "support/tempdir.hpp"
#include "transport/transfers.hpp"
#include "utils/workers/workers.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVEL_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVEL_SANITIZED 1
#endif

namespace korvel {
namespace {

namespace fs = std::filesystem;

// The stack size a new thread gets, or 0 when the system gives no fixed one.
size_t ThreadStackSize() {
  struct rlimit stack {};
  if (::getrlimit(RLIMIT_STACK, &stack) != 0 || stack.rlim_cur == RLIM_INFINITY) return 0;
  return stack.rlim_cur;
}

// Caps this process's address space so that about threads more thread stacks
// fit beside what it holds now, with room for small allocations.
void LeaveRoomForThreads(int threads) {
  size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const size_t stack = ThreadStackSize();
  const size_t now = pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  struct rlimit limit {};
  limit.rlim_cur = limit.rlim_max = now + stack * static_cast<size_t>(threads) + stack / 2;
  ::setrlimit(RLIMIT_AS, &limit);
}

class ThreadLimits : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef KORVEL_SANITIZED
    GTEST_SKIP() << "sanitizers reserve address space of their own";
#endif
    if (ThreadStackSize() == 0) GTEST_SKIP() << "no fixed thread stack size";
    // A fresh process: a forked one would reuse the stacks of threads that
    // ended before, which the limit does not count.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(ThreadLimits, WorkersThatCannotStartFailTheRunAfterTheStartedOnesEnd) {
  EXPECT_EXIT(
      {
        LeaveRoomForThreads(1);
        workers::FailureSlot slot;
        std::atomic<int> done{0};
        workers::RunWorkers(8, 8, slot, [&](int, size_t) -> Result<void> {
          ++done;
          return Ok();
        });
        std::optional<Error> failure = slot.Get();
        const bool reported =
            failure && failure->message.rfind("Couldn't start worker thread ", 0) == 0;
        // Only the workers that started did their items; none was done twice.
        std::_Exit(reported && done < 8 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ThreadLimits, RangesThatCannotStartFailTheDownloadAndLeaveNothing) {
  testsupport::TempDir dir;
  dir.WriteFile("big.bin", "old");
  http::DownloadItem file;
  // A listener that never answers: the range that starts waits on it (until
  // the short stall limit) while the next one cannot start. A refused
  // connection would not do: the first range could fail before the second
  // is tried, and no start would fail.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  file.Url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/big.bin";
  file.FileName = "big.bin";
  file.LocalDir = dir.path().string();
  file.Size = 3000;
  file.SplitCount = 15;
  EXPECT_EXIT(
      {
        ::setenv("KORVEL_CLI_STALL_TIMEOUT_SECONDS", "1", 1);
        LeaveRoomForThreads(1);
        auto done = transport::DownloadFileConcurrently(file, "", {});
        const bool reported =
            !done && done.error().message.rfind("Couldn't start the thread of range ", 0) == 0;
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
          names.insert(entry.path().filename());
        const bool untouched =
            dir.ReadFile("big.bin") == "old" && names == std::set<std::string>{"big.bin"};
        if (!reported) std::fprintf(stderr, "%s\n", done ? "done" : done.error().message.c_str());
        ::close(listener);
        std::_Exit(reported && untouched ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ThreadLimits, DigestsWithoutThreadsAreComputedInLine) {
  EXPECT_EXIT(
      {
        // Room for the stack of one thread, which the digest's buffers take.
        LeaveRoomForThreads(1);
        digest::DigestStream stream(digest::Threads::kTwo);
        stream.Update("abc");
        Result<digest::Digests> sums = stream.Finish();
        std::_Exit(sums && sums->Md5 == "900150983cd24fb0d6963f7d28e17f72" &&
                           sums->Sha1 == "a9993e364706816aba3e25717850c26c9cd0d89d"
                       ? 0
                       : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvel
