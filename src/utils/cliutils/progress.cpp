/*
 * Counts the bytes and files of a running job and draws them as a status line on stderr. Transfers
 * add to two process-wide counters without a lock, while a ProgressJob holds the totals and runs
 * the display thread. That thread copies totals and counters into a snapshot, has FormatProgress
 * lay it out and gives the line to the logger. Since the counters are shared and reset by each new
 * job, jobs must not overlap.
 */
#include "utils/cliutils/progress.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <utility>

#include "platform/signals/signals.hpp"
#include "platform/term/term.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::cliutils {

namespace {

using Clock = std::chrono::steady_clock;

// How often the line is redrawn, and the span the rate is measured over.
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
constexpr auto kRateSpan = std::chrono::seconds(3);

std::atomic<int64_t> bytesDone{0};
std::atomic<int64_t> filesDone{0};

// 512 B, 1.5 KiB, 3.2 GiB.
std::string FormatBytes(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  size_t unit = 0;
  // The unit bound keeps the index inside kUnits: amounts past the last unit stay in PiB. For
  // example, 1536 is divided once and shown as "1.5 KiB".
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  }
  return text;
}

// 0:42, 12:05, 1:02:03.
std::string FormatDuration(int64_t seconds) {
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

// text cut to at most width bytes, never inside a UTF-8 sequence.
std::string CutToWidth(std::string text, int width) {
  if (text.size() <= static_cast<size_t>(width)) return text;
  // text[end] is the first byte to be dropped. While it is a continuation byte, the cut moves back
  // to the start of its character: the three bytes of "a\xC3\xA9" at width 2 are cut to "a".
  size_t end = static_cast<size_t>(width);
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// Bytes per second over the samples of the last kRateSpan.
class RateMeter {
 public:
  // The oldest sample is dropped only once the next one is itself kRateSpan old, so the front
  // stays just far enough back to cover the whole span. Below half a second the rate is 0, meaning
  // not known, which also avoids dividing by zero on the first sample.
  double Add(Clock::time_point now, int64_t bytes) {
    samples_.emplace_back(now, bytes);
    while (samples_.size() > 2 && now - samples_[1].first >= kRateSpan) samples_.pop_front();
    const auto [then, before] = samples_.front();
    const double seconds = std::chrono::duration<double>(now - then).count();
    return seconds < 0.5 ? 0 : static_cast<double>(bytes - before) / seconds;
  }

 private:
  std::deque<std::pair<Clock::time_point, int64_t>> samples_;
};

}  // namespace

// With 2 of 5 files, 1536 of 4096 bytes and a rate of 1024, this gives "2/5 files  37%  1.5 KiB /
// 4.0 KiB  1.0 KiB/s  0:03 left": 2560 bytes remain, 2.5 seconds, rounded to 3.
std::string FormatProgress(const ProgressSnapshot& s, int width) {
  if (width < kMinStatusWidth) return {};
  std::string line;
  if (s.name.empty())
    line = std::to_string(s.filesDone) + "/" + std::to_string(s.files) + " files  ";
  // More bytes than announced may be counted; the clamp keeps the share at 100% and the time left
  // from going negative.
  const int64_t done = s.bytes > 0 ? std::min(s.bytesDone, s.bytes) : s.bytesDone;
  if (s.bytes > 0) line += std::to_string(done * 100 / s.bytes) + "%  ";
  line += FormatBytes(static_cast<double>(done));
  if (s.bytes >= 0) line += " / " + FormatBytes(static_cast<double>(s.bytes));
  if (s.rate > 0) {
    line += "  " + FormatBytes(s.rate) + "/s";
    const double left = static_cast<double>(s.bytes - done) / s.rate;
    // An unknown or zero total has no time left to show, and estimates of 100 hours or more are
    // left out.
    if (s.bytes > 0 && left < 100 * 3600.0)
      line += "  " + FormatDuration(std::llround(left)) + " left";
  }
  if (!s.name.empty()) line += "  " + ServerText(s.name);
  return CutToWidth(std::move(line), width);
}

int64_t LocalFileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Relaxed order is enough, as the counters are only displayed and no other data is published
// through them.
void AddBytesDone(int64_t bytes) { bytesDone.fetch_add(bytes, std::memory_order_relaxed); }

void AddFileDone() { filesDone.fetch_add(1, std::memory_order_relaxed); }

// CI counts as set whatever its value, even when empty.
bool ProgressWanted() {
  return term::IsTerminal(STDERR_FILENO) && std::getenv("CI") == nullptr &&
         !logger::Logger().ErrorsOnly();
}

ProgressJob::ProgressJob(int64_t files, int64_t bytes, std::string name) {
  // The totals and counters are set before the thread starts, so the first drawing already sees
  // this job's numbers.
  bytesDone = 0;
  filesDone = 0;
  totals_.files = files;
  totals_.bytes = bytes;
  totals_.name = std::move(name);
  if (!ProgressWanted()) return;
  try {
    thread_ = std::thread([this] { Redraw(); });
  } catch (const std::system_error&) {
    return;  // no thread left for the display: the transfers go on without it
  }
  // A signal that ends the run meanwhile takes the line away for good.
  signals::OnEndingSignal([] { logger::Logger().EndStatus(); });
}

ProgressJob::~ProgressJob() {
  // No thread means the display was not wanted or could not start, so there is no line or signal
  // hook to undo.
  if (!thread_.joinable()) return;
  {
    // Setting stop_ under the mutex keeps Redraw from missing the wake-up between testing it and
    // going to sleep. The lock is released before the join because Redraw needs it to return from
    // its wait.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
  signals::OnEndingSignal({});
  // Cleared only after the join, or a last redraw could put the line back.
  logger::Logger().ClearStatus();
}

void ProgressJob::SetBytes(int64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  totals_.bytes = bytes;
}

void ProgressJob::Redraw() {
  RateMeter meter;
  // The lock is held while drawing and given up only during the wait, so SetBytes may have to wait
  // for a drawing to end. The logger's own mutex is taken inside this one.
  std::unique_lock<std::mutex> lock(mutex_);
  do {
    ProgressSnapshot now = totals_;
    now.bytesDone = bytesDone.load(std::memory_order_relaxed);
    now.filesDone = filesDone.load(std::memory_order_relaxed);
    now.rate = meter.Add(Clock::now(), now.bytesDone);
    // One column short of the width: a full row would wrap on some terminals.
    // A terminal that does not tell its width leaves the line uncut.
    const int columns = term::Columns(STDERR_FILENO);
    const std::string line = FormatProgress(now, columns > 0 ? columns - 1 : kAnyWidth);
    if (!line.empty()) logger::Logger().ShowStatus(line);
  } while (!wake_.wait_for(lock, kRedrawEvery, [this] { return stop_; }));
}

}  // namespace korvel::cliutils
