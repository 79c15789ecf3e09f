// The spec list of each sv file command: one entry built from the command's
// arguments, or the entries of the --spec file with the command-line
// options laid over them.
#pragma once

#include <string>
#include <string_view>

#include "platform/cli/cli.hpp"
#include "platform/result.hpp"
#include "stavora/utils/spec.hpp"

namespace korvel::stavora {

utils::SpecFiles createDefaultUploadSpec(const cli::Context& c);
utils::SpecFiles createDefaultDownloadSpec(const cli::Context& c);
// Move and copy.
utils::SpecFiles createDefaultMoveSpec(const cli::Context& c);
utils::SpecFiles createDefaultDeleteSpec(const cli::Context& c);
utils::SpecFiles createDefaultSearchSpec(const cli::Context& c);

Result<utils::SpecFiles> getUploadSpec(const cli::Context& c);
Result<utils::SpecFiles> getDownloadSpec(const cli::Context& c);
// Move and copy.
Result<utils::SpecFiles> getMoveSpec(const cli::Context& c);
Result<utils::SpecFiles> getDeleteSpec(const cli::Context& c);
Result<utils::SpecFiles> getSearchSpec(const cli::Context& c);

// Replaces field by the option's text when the option was written on the
// command line, even with an empty value; else leaves it alone.
void overrideStringIfSet(std::string& field, const cli::Context& c, std::string_view name);

}  // namespace korvel::stavora
