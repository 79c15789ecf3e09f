// The commands of the wl namespace.
#pragma once

#include <vector>

#include "platform/cli/cli.hpp"

namespace korvel::wardline {

// The Wardline commands, in the order the help lists them.
std::vector<cli::Command> GetCommands();

}  // namespace korvel::wardline
