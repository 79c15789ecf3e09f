// The manual page of the program (section 1, man macros), written from the
// command tree so that it lists exactly the commands and options the parser
// accepts.
#pragma once

#include <string>

#include "platform/cli/cli.hpp"

namespace korvel::docs {

// The whole page: every namespace, command, alias and option of app's tree,
// then the exit statuses, environment variables, files and examples.
std::string ManPage(const cli::App& app);

// text made safe as roff input: backslashes escaped, and a line that would
// start with a control character kept as text.
std::string RoffText(const std::string& text);

}  // namespace korvel::docs
