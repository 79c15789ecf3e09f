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

// One entry from the arguments: target without one leading "/", flat default true.
utils::SpecFiles createDefaultUploadSpec(const cli::Context& c);
// One entry: pattern without one leading "/", optional target, flat default false.
utils::SpecFiles createDefaultDownloadSpec(const cli::Context& c);
// Move and copy: one entry, both arguments as written, flat default false.
utils::SpecFiles createDefaultMoveSpec(const cli::Context& c);
// One entry with the pattern only.
utils::SpecFiles createDefaultDeleteSpec(const cli::Context& c);
// The same entry as delete.
utils::SpecFiles createDefaultSearchSpec(const cli::Context& c);

// The --spec file with props, flat, recursive and regexp overridden from the command line.
Result<utils::SpecFiles> getUploadSpec(const cli::Context& c);
// The --spec file with props, flat and recursive overridden.
Result<utils::SpecFiles> getDownloadSpec(const cli::Context& c);
// Move and copy: the --spec file with props, recursive and flat overridden.
Result<utils::SpecFiles> getMoveSpec(const cli::Context& c);
// The --spec file with props and recursive overridden.
Result<utils::SpecFiles> getDeleteSpec(const cli::Context& c);
// The same as delete.
Result<utils::SpecFiles> getSearchSpec(const cli::Context& c);

// Replaces field by the option's text when the option was written on the
// command line, even with an empty value; else leaves it alone.
void overrideStringIfSet(std::string& field, const cli::Context& c, std::string_view name);

}  // namespace korvel::stavora
