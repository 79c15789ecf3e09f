// The commands of the ov namespace.
#pragma once

#include <vector>

#include "platform/cli/cli.hpp"

namespace korvel::ovento {

// The Ovento commands, in the order the help lists them.
std::vector<cli::Command> GetCommands();

}  // namespace korvel::ovento
