// ov config: storing the Ovento account details (user, API key, default
// package licenses), interactively or from options.
#pragma once

#include <optional>

#include "platform/result.hpp"
#include "utils/config/config.hpp"

namespace korvel::ovento::commands {

// Completes given (prompting when interactive for what is empty, with
// defaultDetails or the stored section as defaults; the key without echo)
// and saves the section. A failed save fails.
Result<config::OventoDetails> Config(std::optional<config::OventoDetails> given,
                                     std::optional<config::OventoDetails> defaultDetails,
                                     bool interactive);

// Prints the stored user, "Key: ***" and the default licenses, each only when set.
Result<void> ShowConfig();

// Stores an empty section.
Result<void> ClearConfig();

// The stored section (an empty record when none is stored).
Result<config::OventoDetails> GetConfig();

}  // namespace korvel::ovento::commands
