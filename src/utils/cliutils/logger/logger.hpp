// The process-wide logger: "[Info:] " and "[Error:] " lines on stdout (or on
// stderr when KORVEL_CLI_LOG_TO_STDERR asks for it), each written whole with
// one write under a lock so threads never mix lines. The same lock guards the
// status line a progress display keeps on a terminal's last line.
#pragma once

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::logger {

// The logger record: its level and the two line writers.
class CliLogger {
 public:
  // Reads KORVEL_CLI_LOG_LEVEL: exactly "ERROR" silences Info, anything else
  // is "INFO". Reads KORVEL_CLI_LOG_TO_STDERR: a true value sends the log
  // lines and other messages for people to stderr, so that stdout holds only
  // results; any other value keeps them on stdout.
  CliLogger();

  // Writes "[Info:] " and the values joined by single spaces, unless the level is ERROR.
  template <typename... Values>
  void Info(const Values&... values) {
    if (!errorsOnly_) WriteLine("[Info:] ", Join(values...));
  }

  // Writes "[Error:] " and the values joined by single spaces, at every level.
  template <typename... Values>
  void Error(const Values&... values) {
    WriteLine("[Error:] ", Join(values...));
  }

  // Writes text to stdout as it stands, in one write, under the lock (results,
  // help, listings).
  void WriteRaw(std::string_view text);
  // Writes text where the log lines go, as it stands (progress lines and
  // questions for people, which are not results).
  void WriteMessage(std::string_view text);

  // Whether the level is "ERROR" (Info lines are dropped).
  bool ErrorsOnly() const { return errorsOnly_; }

  // Closes stdout at the end of the run: 0 when everything written there
  // arrived, else the errno of the first write (or of the close) that failed.
  int CloseStdout();

  // Puts text on stderr as the one status line, replacing the one shown.
  // Meant for a terminal: the line is redrawn in place with "\r".
  void ShowStatus(std::string_view text);
  // Removes the status line, if one is shown.
  void ClearStatus();
  // Removes the status line and draws none from then on; gives up after a
  // moment when the lock is held (a write stuck on a full pipe), so that it
  // never keeps a signal from ending the run.
  void EndStatus();

 private:
  // The values in their text form, separated by single spaces.
  template <typename... Values>
  static std::string Join(const Values&... values) {
    std::ostringstream out;
    bool first = true;
    ((out << (first ? "" : " ") << values, first = false), ...);
    return out.str();
  }
  // Writes prefix, text and a newline as one line where the log lines go.
  void WriteLine(std::string_view prefix, const std::string& text);
  // Writes text to fd under the lock, first clearing a status line that the
  // text would otherwise run into on the same terminal. A reader that went
  // away (a closed pipe) ends the run as the pipe's signal would, removing
  // what it made; any other failure on stdout is kept for CloseStdout.
  void WriteTo(int fd, std::string_view text);
  // Erases the status line; the lock is held.
  void ClearStatusLocked();

  friend class HeldOutput;

  // The level is "ERROR" (Info lines are dropped) rather than "INFO"; fixed at start.
  bool errorsOnly_ = false;
  // Where the log lines go: stdout, or stderr on request; fixed at start.
  int messagesFd_;
  // Whether stdout is a terminal, seen at start.
  bool stdoutTerminal_ = false;
  // A status line is on stderr now.
  bool statusShown_ = false;
  // EndStatus was called: no status line is drawn any more.
  bool statusEnded_ = false;
  // The errno of the first write to stdout that failed, 0 while none did.
  std::atomic<int> stdoutFailure_{0};
  std::mutex mutex_;
};

// The one process-wide logger, made on first use (main touches it at start).
CliLogger& Logger();

// Output kept back: what a thread writes through the logger while it holds
// its output here (HoldingOutput) is kept in order instead of written, for
// work done ahead of lines that must come first.
class HeldOutput {
 public:
  // Writes what was kept, in order, and forgets it.
  void Write();

 private:
  friend class CliLogger;
  std::vector<std::pair<int, std::string>> pieces_;  // where to, and the text
};

// While it lives, what the calling thread writes through the logger goes to
// held instead.
class HoldingOutput {
 public:
  explicit HoldingOutput(HeldOutput& held);
  ~HoldingOutput();
  HoldingOutput(const HoldingOutput&) = delete;
  HoldingOutput& operator=(const HoldingOutput&) = delete;

 private:
  HeldOutput* previous_;
};

// Writes text plus a newline to stdout as one whole line at every log level
// (results such as listings and JSON documents).
void PrintLine(std::string_view text);

// Writes text plus a newline as one whole line where the log lines go, at
// every log level (progress lines such as "Done downloading.").
void PrintMessage(std::string_view text);

}  // namespace korvel::logger
