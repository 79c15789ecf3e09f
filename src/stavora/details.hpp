// Which connection details an sv command uses: the options first, the
// stored "stavora" section for what they leave out, and, when no section was
// ever stored, an offer to configure now.
#pragma once

#include <optional>

#include "platform/cli/cli.hpp"
#include "platform/result.hpp"
#include "utils/config/config.hpp"

namespace korvel::stavora {

// The details from the options, completed from the stored section when
// includeConfig (after offering to configure when nothing is stored).
Result<config::StavoraDetails> createStavoraDetails(const cli::Context& c, bool includeConfig);

// When the file has no "stavora" section and KORVEL_CLI_OFFER_CONFIG allows
// it, asks whether to configure now and runs the config dialogue; a decline
// stores an empty section so that the offer is not made again.
Result<std::optional<config::StavoraDetails>> offerConfig(const cli::Context& c);

}  // namespace korvel::stavora
