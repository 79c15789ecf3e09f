// Failure reporting and process exit. A failure is reported once, where it
// arises, with CheckError; callers pass the same Error on unchanged. Only
// command actions end the process, through Exit.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace korvel::cliutils {

// A process exit status.
struct ExitCode {
  int Code;
};
// The command failed.
inline constexpr ExitCode ExitCodeError{1};

// The fault that CheckError raises in "panic" mode. Only the Stavora ping
// catches it; main turns it into a stderr diagnostic and exit status 2.
class PanicFault : public std::runtime_error {
 public:
  explicit PanicFault(const Error& error) : std::runtime_error(error.message) {}
};

// True when KORVEL_CLI_ERROR_HANDLING was exactly "panic" at start.
bool IsPanicMode();

// Reports err: logs "[Error:] <message>" and returns err ("return" mode), or
// throws PanicFault ("panic" mode).
Error CheckError(Error err);

// Logs message as an error line first, then behaves as CheckError(err).
Error CheckErrorWithMessage(Error err, std::string_view message);

// Logs message as an error line when it is not empty, then ends the process
// at once with exitCode.Code. Nothing pending is run.
[[noreturn]] void Exit(ExitCode exitCode, std::string_view message);

// "[Thread <id>]" then " [Dry run] " when dryRun, else " ".
std::string GetLogMsgPrefix(int threadId, bool dryRun);

}  // namespace korvel::cliutils
