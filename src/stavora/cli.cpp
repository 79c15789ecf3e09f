#include "stavora/cli.hpp"

namespace korvel::stavora {

std::vector<cli::Command> GetCommands() { return {}; }

}  // namespace korvel::stavora
