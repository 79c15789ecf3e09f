// Progress of the transfers of one command: counters fed by the transfer
// layer and the worker loop, and a status line that shows them on stderr
// while stderr is a terminal.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

namespace korvel::cliutils {

// What the status line shows at one moment.
struct ProgressSnapshot {
  int64_t filesDone = 0;
  int64_t files = 0;
  int64_t bytesDone = 0;
  // The bytes of the whole job; negative while not known.
  int64_t bytes = 0;
  // Bytes per second over the last seconds; 0 while not known.
  double rate = 0;
  // The file's name when the job is one file; empty otherwise.
  std::string name;
};

// A width that never cuts the status line.
inline constexpr int kAnyWidth = std::numeric_limits<int>::max();
// Below this width the status line is left out: a cut that short says nothing.
inline constexpr int kMinStatusWidth = 8;

// The status line for snapshot, cut to fit in width columns (empty below
// kMinStatusWidth): files done of total (or the one file's name), bytes done
// of total, the rate and the time left. The name is shown as ServerText
// shows a server's text.
std::string FormatProgress(const ProgressSnapshot& snapshot, int width);

// The size of the local file at path, 0 when it cannot be seen (a job's
// total is only shown, never relied on).
int64_t LocalFileSize(const std::string& path);

// Adds bytes moved (or found already in place) by any transfer of the job.
void AddBytesDone(int64_t bytes);
// Counts one item of the job as ended, whatever became of it.
void AddFileDone();

// Whether a status line may be drawn: stderr is a terminal, CI is not set and
// the log level is not ERROR.
bool ProgressWanted();

// The transfers of one command. Resets the counters to the job's totals and,
// while it lives, redraws the status line a few times a second when
// ProgressWanted; the first drawing is at once. Ending it clears the line.
class ProgressJob {
 public:
  // bytes: negative when not known beforehand; name: the file's name when
  // the job is one file.
  ProgressJob(int64_t files, int64_t bytes, std::string name);
  ~ProgressJob();
  ProgressJob(const ProgressJob&) = delete;
  // The job's bytes once they are known (a size the server announced).
  void SetBytes(int64_t bytes);
  ProgressJob& operator=(const ProgressJob&) = delete;

 private:
  // The redraw loop of the display thread.
  void Redraw();

  ProgressSnapshot totals_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace korvel::cliutils
