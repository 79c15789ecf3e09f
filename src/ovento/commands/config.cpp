/*
 * Fills in account details field by field and moves them to and from the stored configuration
 * section. Config starts from the caller's values, prompts for the gaps when interactive, then
 * saves the result and returns it. The other functions read the section back, print it or
 * overwrite it with an empty record.
 */
#include "ovento/commands/config.hpp"

#include "service/configcommand.hpp"
#include "utils/cliutils/console.hpp"

namespace korvel::ovento::commands {

namespace {

Result<void> AskForMissing(config::OventoDetails& details, const config::OventoDetails& defaults) {
  if (details.User.empty()) {
    if (Result<void> read = cliutils::ScanFromConsole("User", details.User, defaults.User); !read)
      return read;
  }
  // The key is read without a default on show, so an empty answer is what selects defaults.Key.
  if (details.Key.empty()) {
    KORVEL_TRY_ASSIGN(key, cliutils::ReadSecretFromConsole("Key: "));
    details.Key = key->empty() ? defaults.Key : *key;
  }
  if (details.DefPackageLicenses.empty()) {
    return cliutils::ScanFromConsole("\nDefault package licenses", details.DefPackageLicenses,
                                     defaults.DefPackageLicenses);
  }
  return Ok();
}

}  // namespace

Result<config::OventoDetails> Config(std::optional<config::OventoDetails> given,
                                     std::optional<config::OventoDetails> defaultDetails,
                                     bool interactive) {
  config::OventoDetails details = given ? std::move(*given) : config::OventoDetails{};
  // Without prompting, the stored section is not consulted: fields left empty in given are saved
  // empty and replace what was stored.
  if (interactive) {
    if (!defaultDetails) {
      KORVEL_TRY_ASSIGN(stored, config::ReadOventoConf());
      defaultDetails = std::move(*stored);
    }
    if (Result<void> asked = AskForMissing(details, *defaultDetails); !asked) {
      return asked.error();
    }
  }
  if (Result<void> saved = config::SaveOventoConf(details); !saved) return saved.error();
  return details;
}

Result<void> ShowConfig() {
  KORVEL_TRY_ASSIGN(stored, config::ReadOventoConf());
  // The third member marks the key as a secret, so that its value is not printed.
  service::ShowFields({{"User: ", stored->User},
                       {"Key: ", stored->Key, true},
                       {"Default package license: ", stored->DefPackageLicenses}});
  return Ok();
}

Result<void> ClearConfig() { return config::SaveOventoConf(config::OventoDetails{}); }

Result<config::OventoDetails> GetConfig() { return config::ReadOventoConf(); }

}  // namespace korvel::ovento::commands
