// Which account details an ov command uses: the options first, the stored
// "ovento" section for what they leave out, and, when no section was ever
// stored, an offer to configure now. The two service addresses come from the
// environment or their defaults on every run and are never stored.
#pragma once

#include <optional>
#include <string>

#include "platform/cli/cli.hpp"
#include "platform/result.hpp"
#include "utils/config/config.hpp"

namespace korvel::ovento {

// The REST API address used when KORVEL_CLI_OVENTO_API_URL is unset or empty.
inline constexpr const char* kDefaultApiUrl = "https://api.ovento.io/api/v1/";
// The download server address used when KORVEL_CLI_OVENTO_DOWNLOAD_URL is unset or empty.
inline constexpr const char* kDefaultDownloadServerUrl = "https://dl.ovento.io/";

// The details from --user, --key and --licenses (an option the command lacks
// reads as empty), completed from the stored section when includeConfig
// (after offering to configure when nothing is stored). Without a key then,
// the command ends with the message asking for one. Failures have been
// reported where they arose.
Result<config::OventoDetails> createOventoDetails(const cli::Context& c, bool includeConfig);

// When the file has no "ovento" section and KORVEL_CLI_OFFER_CONFIG allows
// it, asks whether to configure now and runs the config dialogue; otherwise
// an empty section is stored so that the offer is not made again.
Result<std::optional<config::OventoDetails>> offerConfig(const cli::Context& c);

}  // namespace korvel::ovento
