// The worker loop's stop policies: which items are tried after a failure,
// and how failures are counted.
#include "utils/workers/workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace korvel::workers {
namespace {

// Runs count items on threads workers; the items in failing fail. Gives the
// items tried.
std::set<size_t> RunItems(int threads, size_t count, const std::set<size_t>& failing,
                          StopPolicy policy, FailureSlot& slot) {
  std::mutex mutex;
  std::set<size_t> tried;
  RunWorkers(
      threads, count, slot,
      [&](int, size_t i) -> Result<void> {
        {
          std::lock_guard lock(mutex);
          tried.insert(i);
        }
        if (failing.count(i)) return Error("item " + std::to_string(i));
        return Ok();
      },
      policy);
  return tried;
}

TEST(RunWorkers, FirstFailureHandsOutNoMoreItems) {
  FailureSlot slot;
  const std::set<size_t> tried = RunItems(1, 10, {2, 5}, StopPolicy::kFirstFailure, slot);
  EXPECT_EQ(tried, (std::set<size_t>{0, 1, 2}));
  ASSERT_TRUE(slot.Get());
  EXPECT_EQ(slot.Get()->message, "item 2");
  EXPECT_EQ(slot.Count(), 1u);
}

TEST(RunWorkers, FirstFailureStopsTheOtherWorkersToo) {
  // Worker 1 holds its first item until worker 0's failure is in the slot;
  // it starts no item after that.
  FailureSlot slot;
  std::atomic<int> afterFailure{0};
  RunWorkers(
      2, 20, slot,
      [&](int k, size_t) -> Result<void> {
        if (k == 0) return Error("first");
        for (int spins = 0; !slot.Failed() && spins < 1000000; ++spins) std::this_thread::yield();
        if (slot.Failed()) ++afterFailure;
        return Ok();
      },
      StopPolicy::kFirstFailure);
  EXPECT_TRUE(slot.Failed());
  // At most the item worker 1 held when worker 0 failed.
  EXPECT_LE(afterFailure, 1);
  EXPECT_EQ(slot.Count(), 1u);
}

TEST(RunWorkers, KeepGoingTriesEveryItemAndCountsFailures) {
  for (int threads : {1, 3}) {
    FailureSlot slot;
    const std::set<size_t> tried = RunItems(threads, 10, {1, 4, 9}, StopPolicy::kKeepGoing, slot);
    EXPECT_EQ(tried.size(), 10u) << threads;
    EXPECT_EQ(slot.Count(), 3u) << threads;
    ASSERT_TRUE(slot.Get());
  }
  FailureSlot clean;
  RunItems(3, 10, {}, StopPolicy::kKeepGoing, clean);
  EXPECT_FALSE(clean.Get());
  EXPECT_EQ(clean.Count(), 0u);
}

TEST(RunWorkers, AFaultStopsEveryWorkerUnderEitherPolicy) {
  for (StopPolicy policy : {StopPolicy::kFirstFailure, StopPolicy::kKeepGoing}) {
    FailureSlot slot;
    std::atomic<int> tried{0};
    EXPECT_THROW(RunWorkers(
                     1, 10, slot,
                     [&](int, size_t i) -> Result<void> {
                       ++tried;
                       if (i == 3) throw std::runtime_error("fault");
                       return Ok();
                     },
                     policy),
                 std::runtime_error);
    EXPECT_EQ(tried, 4);
    ASSERT_TRUE(slot.Get());
    EXPECT_EQ(slot.Get()->message, "fault");
  }
}

}  // namespace
}  // namespace korvel::workers
