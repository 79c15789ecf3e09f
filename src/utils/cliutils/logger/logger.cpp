/*
 * Sends log lines, results and the status line to stdout or stderr, one whole piece at a time. The
 * line and message writers build their text first and meet in WriteTo, which keeps it in the
 * calling thread's HeldOutput or writes it under mutex_. Status drawing takes the same mutex, so
 * redraws and text cannot cut into each other. CloseStdout belongs at the very end, as it gives
 * the first stdout failure WriteTo stored.
 */
#include "utils/cliutils/logger/logger.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/cli/cli.hpp"
#include "platform/fileio/fileio.hpp"
#include "platform/signals/signals.hpp"
#include "platform/term/term.hpp"

namespace korvel::logger {

namespace {

// Carriage return, then erase to the end of the line.
constexpr std::string_view kEraseLine = "\r\x1b[K";

// Where the calling thread's output is held, when it is.
thread_local HeldOutput* heldOutput = nullptr;

// Unset and unreadable values both count as false, which keeps messages on stdout.
bool LogToStderr() {
  const char* value = std::getenv("KORVEL_CLI_LOG_TO_STDERR");
  return value != nullptr && cli::ParseBool(value).value_or(false);
}

}  // namespace

CliLogger::CliLogger() : messagesFd_(LogToStderr() ? STDERR_FILENO : STDOUT_FILENO) {
  const char* level = std::getenv("KORVEL_CLI_LOG_LEVEL");
  errorsOnly_ = level != nullptr && std::string_view(level) == "ERROR";
  stdoutTerminal_ = term::IsTerminal(STDOUT_FILENO);
}

void CliLogger::WriteLine(std::string_view prefix, const std::string& text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  WriteTo(messagesFd_, line);
}

void CliLogger::WriteRaw(std::string_view text) { WriteTo(STDOUT_FILENO, text); }

void CliLogger::WriteMessage(std::string_view text) { WriteTo(messagesFd_, text); }

void CliLogger::WriteTo(int fd, std::string_view text) {
  if (heldOutput != nullptr) {
    heldOutput->pieces_.emplace_back(fd, text);
    return;
  }
  int err = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // When stdout is redirected, say to a file, its text never reaches the terminal, so the status
    // line may stay.
    if (statusShown_ && (fd == STDERR_FILENO || stdoutTerminal_)) ClearStatusLocked();
    err = fileio::WriteAll(fd, text);
  }
  if (err == EPIPE) signals::EndRunAsSignaled(SIGPIPE);
  int none = 0;
  // The exchange succeeds only while stdoutFailure_ is still 0, so later failures never replace
  // the first errno.
  if (err != 0 && fd == STDOUT_FILENO) stdoutFailure_.compare_exchange_strong(none, err);
}

int CliLogger::CloseStdout() {
  std::lock_guard<std::mutex> lock(mutex_);
  int err = stdoutFailure_.load();
  // A stdout closed before the run (EBADF) with nothing written to it is no failure.
  if (::close(STDOUT_FILENO) != 0 && errno != EBADF && err == 0) err = errno;
  return err;
}

void CliLogger::ShowStatus(std::string_view text) {
  // "\r" goes before the text and the erase after it, which removes the tail of a longer line
  // shown before.
  std::string line(kEraseLine.substr(0, 1));
  line.append(text).append(kEraseLine.substr(1));
  std::lock_guard<std::mutex> lock(mutex_);
  if (statusEnded_) return;
  fileio::WriteAll(STDERR_FILENO, line);
  statusShown_ = true;
}

void CliLogger::ClearStatus() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (statusShown_) ClearStatusLocked();
}

void CliLogger::EndStatus() {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  // One try, then up to 20 more at 10 ms steps: about 200 ms before giving up.
  for (int tries = 0; !lock.owns_lock() && tries < 20; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lock.try_lock();
  }
  if (!lock.owns_lock()) return;
  if (statusShown_) ClearStatusLocked();
  statusEnded_ = true;
}

void CliLogger::ClearStatusLocked() {
  fileio::WriteAll(STDERR_FILENO, kEraseLine);
  statusShown_ = false;
}

CliLogger& Logger() {
  static CliLogger logger;
  return logger;
}

void PrintLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  Logger().WriteRaw(line);
}

void PrintMessage(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  Logger().WriteMessage(line);
}

void HeldOutput::Write() {
  // Call this once the thread's HoldingOutput is gone: while it still points here, WriteTo would
  // append to the very list being walked.
  for (const auto& [fd, text] : pieces_) Logger().WriteTo(fd, text);
  pieces_.clear();
}

HoldingOutput::HoldingOutput(HeldOutput& held) : previous_(heldOutput) { heldOutput = &held; }

// Restoring the previous target lets holders nest, provided they end in reverse order on the
// thread that made them.
HoldingOutput::~HoldingOutput() { heldOutput = previous_; }

}  // namespace korvel::logger
