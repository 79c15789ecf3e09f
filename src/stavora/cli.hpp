// The commands of the sv namespace.
#pragma once

#include <vector>

#include "platform/cli/cli.hpp"

namespace korvel::stavora {

// The Stavora commands, in the order the help lists them.
std::vector<cli::Command> GetCommands();

}  // namespace korvel::stavora
