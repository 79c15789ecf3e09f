// sv delete: removing the artifacts a spec selects, or a whole folder in one request.
#pragma once

#include <vector>

#include "platform/result.hpp"
#include "stavora/commands/flags.hpp"
#include "stavora/utils/spec.hpp"
#include "stavora/utils/uql.hpp"
#include "utils/cliutils/changes.hpp"

namespace korvel::stavora::commands {

// Deletes entry by entry; a server refusal is shown and counted, and the
// delete goes on. Stops at the first query, URL or request failure.
Result<cliutils::ChangeTotals> Delete(const utils::SpecFiles& spec, DeleteFlags flags);

// True when the entry names a folder to delete whole: recursive, a plain
// folder path ending in "/", and no properties.
Result<bool> isDirectoryDelete(const utils::Files& entry);

// One DELETE per item, in order; any 2xx counts as deleted.
Result<void> deleteFiles(const std::vector<utils::UqlSearchResultItem>& items,
                         const DeleteFlags& flags, cliutils::ChangeTotals& totals);

}  // namespace korvel::stavora::commands
