// The process-wide logger: "[Info:] " and "[Error:] " lines on stdout, each
// written whole with one write under a lock so threads never mix lines.
#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

namespace korvel::logger {

// The logger record: its level and the two line writers on stdout.
class CliLogger {
 public:
  // Reads KORVEL_CLI_LOG_LEVEL: exactly "ERROR" silences Info, anything else is "INFO".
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

  // Writes one whole line (text plus newline) to stdout in one write, under the lock.
  void WriteRaw(std::string_view line);

 private:
  // The values in their text form, separated by single spaces.
  template <typename... Values>
  static std::string Join(const Values&... values) {
    std::ostringstream out;
    bool first = true;
    ((out << (first ? "" : " ") << values, first = false), ...);
    return out.str();
  }
  // Writes prefix, text and a newline as one line.
  void WriteLine(std::string_view prefix, const std::string& text);

  // The level is "ERROR" (Info lines are dropped) rather than "INFO"; fixed at start.
  bool errorsOnly_ = false;
  std::mutex mutex_;
};

// The one process-wide logger, made on first use (main touches it at start).
CliLogger& Logger();

// Writes text plus a newline to stdout as one whole line at every log level
// (progress lines such as "Done downloading." that bypass the logger's level).
void PrintLine(std::string_view text);

}  // namespace korvel::logger
