// sv config: storing the Stavora connection details, interactively or from
// options, with the password optionally replaced by its server-encrypted form.
#pragma once

#include <optional>

#include "platform/result.hpp"
#include "utils/config/config.hpp"

namespace korvel::stavora::commands {

// Options of sv config.
struct ConfigFlags {
  config::StavoraDetails SvaDetails;  // from the options only
  bool Interactive = true;
  bool EncPassword = true;
};

// Completes the given details (prompting when interactive, with savedDetails
// or the stored section as defaults), checks that one authentication method
// is used, encrypts the password when encPassword, and saves the section.
Result<config::StavoraDetails> Config(std::optional<config::StavoraDetails> given,
                                      std::optional<config::StavoraDetails> savedDetails,
                                      bool interactive, bool encPassword);

// Prints the stored section; the password and API key as "***" only.
Result<void> ShowConfig();

// Stores an empty section.
Result<void> ClearConfig();

// The stored section.
Result<config::StavoraDetails> GetConfig();

}  // namespace korvel::stavora::commands
