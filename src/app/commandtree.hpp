// The whole command tree of the program, shared by the entry and the build's
// documentation generator so that both see the same commands.
#pragma once

#include <vector>

#include "platform/cli/cli.hpp"

namespace korvel::app {

// The four namespaces, in the order the help lists them.
std::vector<cli::Command> GetCommands();

// The application record: name, usage line, version and the command tree;
// its write goes straight to standard output until the caller sets one.
cli::App MakeApp();

}  // namespace korvel::app
