#include "wardline/cli.hpp"

namespace korvel::wardline {

std::vector<cli::Command> GetCommands() { return {}; }

}  // namespace korvel::wardline
