// sv move and sv copy: relocating the artifacts a spec selects inside the
// server, with targets that may keep the folder structure and may hold
// placeholders filled from the pattern's groups.
#pragma once

#include <string>
#include <vector>

#include "platform/result.hpp"
#include "stavora/commands/flags.hpp"
#include "stavora/utils/spec.hpp"
#include "stavora/utils/uql.hpp"
#include "utils/cliutils/changes.hpp"

namespace korvel::stavora::commands {

// "move" or "copy": also the path segment of the REST call.
enum class MoveType { Move, Copy };

// MoveFilesWrapper with "move".
Result<cliutils::ChangeTotals> Move(const utils::SpecFiles& spec, MoveFlags flags);
// MoveFilesWrapper with "copy".
Result<cliutils::ChangeTotals> Copy(const utils::SpecFiles& spec, MoveFlags flags);

// Runs the setup, then each entry by its spec type; stops at the first failure.
Result<cliutils::ChangeTotals> MoveFilesWrapper(const utils::SpecFiles& spec, MoveFlags flags,
                                                MoveType moveType);

// The destination of one found item: the entry's target, with the item's
// folder path inserted unless flat, placeholders filled from regexp's groups
// matched against source, and the item's name appended to a folder target.
Result<std::string> MoveDestination(const std::string& regexp, const std::string& target, bool flat,
                                    const utils::UqlSearchResultItem& item);

}  // namespace korvel::stavora::commands
