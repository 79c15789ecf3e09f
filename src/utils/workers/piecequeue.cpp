/*
 * Passes stream pieces between two threads under one mutex and one condition variable. Both sides
 * wait on that variable, so each change notifies all waiters.
 */
#include "utils/workers/piecequeue.hpp"

namespace korvel::workers {

bool PieceQueue::Push(std::string_view piece) {
  std::unique_lock lock(mutex_);
  // Only bytes already waiting are tested: with a limit of 10 and 9 queued, a 5-byte piece still
  // enters, making 14.
  changed_.wait(lock, [this] { return queued_ < limit_ || stopped_; });
  if (stopped_) return false;
  if (piece.empty()) return true;
  pieces_.emplace_back(piece);
  queued_ += piece.size();
  changed_.notify_all();
  return true;
}

void PieceQueue::End() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

void PieceQueue::Stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  pieces_.clear();
  queued_ = 0;
  changed_.notify_all();
}

bool PieceQueue::Pop(std::string& piece, const std::function<void()>& beforeWait) {
  std::unique_lock lock(mutex_);
  if (pieces_.empty() && !ended_ && !stopped_ && beforeWait) {
    lock.unlock();
    beforeWait();
    lock.lock();
  }
  changed_.wait(lock, [this] { return !pieces_.empty() || ended_ || stopped_; });
  // After End the queued pieces still come out first; Stop has emptied the queue, so reading ends
  // at once.
  if (pieces_.empty()) return false;
  piece = std::move(pieces_.front());
  pieces_.pop_front();
  queued_ -= piece.size();
  changed_.notify_all();
  return true;
}

}  // namespace korvel::workers
