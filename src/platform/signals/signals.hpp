// Ending the run on an interrupt or termination signal without leaving
// anything behind: the files and folders the run registered as its own are
// removed, the terminal is put back, a last hook runs, and the process ends with
// status 128 + the signal's number (130 for SIGINT, 143 for SIGTERM).
#pragma once

#include <termios.h>

#include <functional>
#include <string>

namespace korvel::signals {

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT (those not ignored when the
// program started) in the calling thread, and so in every thread it starts
// later, and starts the thread that waits for them and ends the run. Call
// once, on the main thread, before any other thread starts. When that thread
// cannot start, the signals are unblocked again and keep their default action.
// SIGPIPE is ignored: a write to a closed pipe fails with EPIPE instead, and
// the writer ends the run with EndRunAsSignaled(SIGPIPE).
void HandleEndingSignals();

// Ends the run as an ending signal does: removes what was registered, puts the
// terminal back, runs the hook and exits with status 128 + signal.
[[noreturn]] void EndRunAsSignaled(int signal);

// Runs create, which makes a file or folder and gives its path (empty when it
// failed), and registers that path for removal at a signal; no signal can end
// the run between the two. Gives what create gave.
std::string CreateRemovable(const std::function<std::string()>& create);

// Takes path off the list, once it was removed or renamed into place.
void ForgetRemovable(const std::string& path);

// Puts settings back on the terminal fd when a signal ends the run, until
// ForgetTerminal.
void RestoreTerminalOnSignal(int fd, const struct termios& settings);
void ForgetTerminal();

// Runs hook on the signal thread when a signal ends the run, after the
// removals and before the process ends; an empty hook is none. One hook at a
// time: a new one replaces the last.
void OnEndingSignal(std::function<void()> hook);

}  // namespace korvel::signals
