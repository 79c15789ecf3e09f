#include "utils/cliutils/errors.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "utils/cliutils/logger/logger.hpp"

namespace korvel::cliutils {

bool IsPanicMode() {
  static const bool panic = [] {
    const char* mode = std::getenv("KORVEL_CLI_ERROR_HANDLING");
    return mode != nullptr && std::string_view(mode) == "panic";
  }();
  return panic;
}

Error CheckError(Error err) {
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
  _exit(exitCode.Code);
}

std::string GetLogMsgPrefix(int threadId, bool dryRun) {
  return "[Thread " + std::to_string(threadId) + "]" + (dryRun ? " [Dry run] " : " ");
}

}  // namespace korvel::cliutils
