// A package's download logs: the list, and one log fetched into a local
// file of its name.
#pragma once

#include <string>

#include "ovento/utils/coordinates.hpp"
#include "platform/result.hpp"
#include "utils/config/config.hpp"

namespace korvel::ovento::commands {

// GET of the package's log list; the status line and the list printed.
Result<void> LogsList(const utils::VersionDetails& details, config::OventoDetails account);

// GET of the log logName into the file logName of the current folder. The
// file appears only when the whole log arrived (an existing one is then
// replaced); a refused or broken download leaves the folder as it was. A
// name that is no plain file name ("/" in it, ".", "..", empty) is refused
// before any request.
Result<void> DownloadLog(const utils::VersionDetails& details, const std::string& logName,
                         config::OventoDetails account);

}  // namespace korvel::ovento::commands
