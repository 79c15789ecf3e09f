// Shell completion scripts written from the command tree: namespaces,
// commands and aliases, the options of the command being typed, and file
// names for the arguments and option values of a command.
#pragma once

#include <string>

#include "platform/cli/cli.hpp"

namespace korvel::docs {

// A bash script defining the function _<name> and registering it for the
// program; it also loads when sourced from inside a function, as
// bash-completion's loader does.
std::string BashCompletion(const cli::App& app);

// A zsh completion function file (#compdef) for the program.
std::string ZshCompletion(const cli::App& app);

// fish completions for the program.
std::string FishCompletion(const cli::App& app);

}  // namespace korvel::docs
