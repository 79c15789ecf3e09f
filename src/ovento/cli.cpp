#include "ovento/cli.hpp"

namespace korvel::ovento {

std::vector<cli::Command> GetCommands() { return {}; }

}  // namespace korvel::ovento
