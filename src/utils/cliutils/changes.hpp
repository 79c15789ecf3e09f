// How many items a command changed on a server and how many the server
// refused; the command's exit status follows from them.
#pragma once

#include <cstdint>

namespace korvel::cliutils {

// Items the server accepted and items it refused.
struct ChangeTotals {
  int64_t Succeeded = 0;
  int64_t Refused = 0;

  // 0 when nothing was refused, 2 when some items went through and some
  // were refused, 1 when every item was refused.
  int ExitStatus() const { return Refused == 0 ? 0 : (Succeeded > 0 ? 2 : 1); }
};

}  // namespace korvel::cliutils
