// The options records of the sv commands, built from the parsed command
// line. Option values that are wrong end the process with their message;
// each builder gives the record and the failure of the details resolution.
#pragma once

#include <string>

#include "platform/cli/cli.hpp"
#include "platform/result.hpp"
#include "stavora/commands/flags.hpp"

namespace korvel::stavora {

// Dry run, threads, build name and number, --deb, then the details.
Result<commands::UploadFlags> createUploadFlags(const cli::Context& c);
// Dry run, min split, split count, threads, build name and number, then the details.
Result<commands::DownloadFlags> createDownloadFlags(const cli::Context& c);
// Move and copy: dry run, then the details.
Result<commands::MoveFlags> createMoveFlags(const cli::Context& c);
// Dry run, then the details.
Result<commands::DeleteFlags> createDeleteFlags(const cli::Context& c);
// The details only (a search is never a dry run).
Result<commands::SearchFlags> createSearchFlags(const cli::Context& c);
// Dry run and the environment patterns with their defaults, then the details.
Result<commands::BuildInfoFlags> createBuildInfoFlags(const cli::Context& c);

// createStavoraDetails, ending the process with "The --url option is
// mandatory" when no URL results.
Result<config::StavoraDetails> createStavoraDetailsByFlags(const cli::Context& c,
                                                           bool includeConfig);

// Ends the process with "Wrong number of arguments. " and the hint unless
// there are exactly two arguments (build name and number), and on a name or
// number that the build store refuses.
void vlidateBuildInfoArgument(const cli::Context& c);

}  // namespace korvel::stavora
