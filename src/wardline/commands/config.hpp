// wl config: storing the Wardline address and credentials, interactively or
// from options.
#pragma once

#include <optional>

#include "platform/result.hpp"
#include "utils/config/config.hpp"

namespace korvel::wardline::commands {

// Options of wl config.
struct ConfigFlags {
  config::WardlineDetails WardlineDetails;  // from the options only
  bool Interactive = true;
};

// Completes given when interactive (prompting for what is empty, with
// savedDetails or the stored section as defaults; a typed URL must be an
// http or https address), gives the URL a trailing "/" and saves the section.
Result<config::WardlineDetails> Config(std::optional<config::WardlineDetails> given,
                                       std::optional<config::WardlineDetails> savedDetails,
                                       bool interactive);

// Prints the stored URL (without any "user:password@" part), the user and
// "Password: ***", each only when set.
Result<void> ShowConfig();

// Stores an empty section.
Result<void> ClearConfig();

// The stored section (an empty record when none is stored).
Result<config::WardlineDetails> GetConfig();

}  // namespace korvel::wardline::commands
