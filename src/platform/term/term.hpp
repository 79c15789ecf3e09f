// Terminal input without echo, for passwords and passphrases; the terminal's
// width, for a status line that must fit on one row.
#pragma once

#include <string>

#include "platform/result.hpp"

namespace korvel::term {

// Whether fd is a terminal.
bool IsTerminal(int fd);

// The width of the terminal fd in columns, or 0 when it cannot be told.
int Columns(int fd);

// Reads one line from the terminal fd with echo turned off and gives it
// without its line end. The terminal's settings are restored afterwards, also
// when an interrupt or termination signal ends the run meanwhile (see
// signals::HandleEndingSignals). Fails (without reporting) when fd is not a
// terminal or cannot be read.
Result<std::string> ReadPassword(int fd);

}  // namespace korvel::term
