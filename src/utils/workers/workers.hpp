// Parallel work over a list of items: the failure slot the workers share, the
// number of workers worth starting, and the loop that runs them under a stop
// policy.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/result.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/progress.hpp"

namespace korvel::workers {

// The first failure of any worker and how many there were; later failures
// are counted but their errors dropped. A fault raised in "panic" mode is kept
// too, so that the main thread can raise it again once every worker has ended
// (no exception leaves a worker thread).
class FailureSlot {
 public:
  void Record(const Error& err) {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = err;
    ++count_;
  }
  // Called from a worker's catch block.
  void RecordCurrentException(const Error& err) {
    std::lock_guard lock(mutex_);
    if (!error_) error_ = err;
    ++count_;
    if (!panic_) panic_ = std::current_exception();
  }
  bool Failed() const {
    std::lock_guard lock(mutex_);
    return error_.has_value();
  }
  bool Panicked() const {
    std::lock_guard lock(mutex_);
    return panic_ != nullptr;
  }
  // How many failures were recorded.
  size_t Count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::optional<Error> Get() const {
    std::lock_guard lock(mutex_);
    return error_;
  }
  // Raises a kept fault again; call on the main thread after the workers ended.
  void RethrowPanic() const {
    std::lock_guard lock(mutex_);
    if (panic_) std::rethrow_exception(panic_);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Error> error_;
  size_t count_ = 0;
  std::exception_ptr panic_;
};

// What the workers do after a failed item.
enum class StopPolicy {
  kFirstFailure,  // no worker starts another item once any item failed
  kKeepGoing,     // every item is tried; the slot counts the failures
};

// The most workers a command starts, whatever --threads asks for: each may
// add a thread per range of a split download, and a process limited in
// threads (a container) would otherwise run out of them.
inline constexpr int64_t kMaxWorkers = 32;

// Workers to start: the --threads value, but no more than kMaxWorkers nor than
// there are items (an idle worker does nothing), and at least one.
inline int WorkerCount(int64_t threads, size_t items) {
  const int64_t wanted = std::min({threads, static_cast<int64_t>(items), kMaxWorkers});
  return static_cast<int>(std::max<int64_t>(wanted, 1));
}

// Starts threads workers and waits for them: worker k runs work(k, i) for the
// items i = k, k + threads, k + 2 * threads, ... below count. Every failure
// goes into slot. Under kFirstFailure it stops every worker before its next
// item; under kKeepGoing the workers go on. A fault raised in "panic" mode
// stops every worker under either policy and is raised again here once every
// worker has ended. A worker that cannot be started is a failure too,
// reported here; its items are not tried.
inline void RunWorkers(int threads, size_t count, FailureSlot& slot,
                       const std::function<Result<void>(int, size_t)>& work,
                       StopPolicy policy = StopPolicy::kFirstFailure) {
  auto stopped = [&] {
    return policy == StopPolicy::kFirstFailure ? slot.Failed() : slot.Panicked();
  };
  auto worker = [&](int k) {
    try {
      for (size_t i = static_cast<size_t>(k); i < count; i += static_cast<size_t>(threads)) {
        if (stopped()) return;
        Result<void> done = work(k, i);
        // The failure first: the other workers look at the slot before their next item.
        if (!done) slot.Record(done.error());
        cliutils::AddFileDone();
      }
    } catch (const std::exception& e) {
      slot.RecordCurrentException(Error(e.what()));
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(threads));
  std::optional<Error> notStarted;
  for (int k = 0; k < threads && !notStarted; ++k) {
    try {
      workers.emplace_back(worker, k);
    } catch (const std::exception& e) {  // no thread left, or no memory for one
      notStarted = Error("Couldn't start worker thread " + std::to_string(k) + ": " + e.what());
      slot.Record(*notStarted);
    }
  }
  for (std::thread& started : workers) started.join();
  slot.RethrowPanic();
  // Reported once the started workers ended: in "panic" mode this throws.
  if (notStarted) cliutils::CheckError(*notStarted);
}

}  // namespace korvel::workers
