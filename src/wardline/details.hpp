// Which server details a wl command uses: the options first, the stored
// "Wardline" section for what they leave out, and, when no section was ever
// stored, an offer to configure now.
#pragma once

#include <optional>

#include "platform/cli/cli.hpp"
#include "platform/result.hpp"
#include "utils/config/config.hpp"

namespace korvel::wardline {

// --url, --user and --password, each empty one filled from the stored section
// when includeConfig (after offering to configure when nothing is stored); the
// URL ends with "/". Failures have been reported where they arose.
Result<config::WardlineDetails> createWardlineDetails(const cli::Context& c, bool includeConfig);

// When the file has no "Wardline" section and KORVEL_CLI_OFFER_CONFIG allows
// it, asks whether to configure now and runs the config dialogue; otherwise
// an empty section is stored so that the offer is not made again.
Result<std::optional<config::WardlineDetails>> offerConfig(const cli::Context& c);

}  // namespace korvel::wardline
