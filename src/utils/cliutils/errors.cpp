/*
 * Reports failures by log line or exception, and lets a failed close of standard output turn a
 * successful exit status into a failing one.
 */
#include "utils/cliutils/errors.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/fileio/fileio.hpp"
#include "utils/cliutils/logger/logger.hpp"

namespace korvel::cliutils {

bool IsPanicMode() {
  // Read once, at the first call; later changes to the environment have no effect.
  static const bool panic = [] {
    const char* mode = std::getenv("KORVEL_CLI_ERROR_HANDLING");
    return mode != nullptr && std::string_view(mode) == "panic";
  }();
  return panic;
}

Error CheckError(Error err) {
  // Thrown before the log line, so in this mode err.message is not logged here.
  if (IsPanicMode()) throw PanicFault(err);
  logger::Logger().Error(err.message);
  return err;
}

Error CheckErrorWithMessage(Error err, std::string_view message) {
  logger::Logger().Error(message);
  return CheckError(std::move(err));
}

void Exit(ExitCode exitCode, std::string_view message) {
  logger::Logger().ClearStatus();
  if (!message.empty()) logger::Logger().Error(message);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // _exit runs no destructors or atexit handlers, so buffered output must be flushed before it.
  _exit(FinalStatus(exitCode.Code));
}

int FinalStatus(int status) {
  const int err = logger::Logger().CloseStdout();
  if (err == 0) return status;
  fileio::WriteAll(STDERR_FILENO,
                   "[Error:] The output could not be written: " + fileio::ErrnoText(err) + "\n");
  // A failed close turns 0 into 1, but 2 stays 2.
  return status == 0 ? 1 : status;
}

std::string GetLogMsgPrefix(int threadId, bool dryRun) {
  return "[Thread " + std::to_string(threadId) + "]" + (dryRun ? " [Dry run] " : " ");
}

}  // namespace korvel::cliutils
