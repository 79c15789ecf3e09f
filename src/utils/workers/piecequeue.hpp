// The pieces of a stream on their way from the thread that receives them to
// the thread that reads them, with a bound on the bytes waiting between the two.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace korvel::workers {

class PieceQueue {
 public:
  // At most limit bytes wait at a time (one piece may go past it).
  explicit PieceQueue(size_t limit) : limit_(limit) {}

  // Queues a copy of piece, waiting while limit bytes wait already. False
  // once the reader has stopped.
  bool Push(std::string_view piece);

  // No more pieces come: the reader sees the end after the ones queued.
  void End();

  // The reader is done: queued pieces are dropped and Push refuses more.
  void Stop();

  // The next piece, waiting for one; false at the end of the stream. When no
  // piece waits, beforeWait (if set) runs first, without the lock.
  bool Pop(std::string& piece, const std::function<void()>& beforeWait = {});

 private:
  const size_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> pieces_;
  size_t queued_ = 0;
  bool ended_ = false;
  bool stopped_ = false;
};

}  // namespace korvel::workers
