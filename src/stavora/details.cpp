#include "stavora/details.hpp"

#include "stavora/commands/config.hpp"
#include "utils/cliutils/console.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::stavora {

namespace {

bool HasCompleteMethod(const config::StavoraDetails& d) {
  return (!d.User.empty() && !d.Password.empty()) || !d.SshKeyPath.empty() || !d.ApiKey.empty();
}

void FillIfEmpty(std::string& field, const std::string& stored) {
  if (field.empty()) field = stored;
}

}  // namespace

Result<std::optional<config::StavoraDetails>> offerConfig(const cli::Context& c) {
  Result<bool> exists = config::IsStavoraConfExists();
  if (!exists) return exists.error();
  if (*exists) return std::optional<config::StavoraDetails>();
  Result<bool> offer = cliutils::GetBoolEnvValue("KORVEL_CLI_OFFER_CONFIG", true);
  if (!offer) return offer.error();
  bool configure = false;
  if (*offer) {
    configure = cliutils::AskYesNo(
        "The CLI commands require the Stavora URL and authentication details\n"
        "Configuring Korvel CLI with these parameters now will save you having to include them as "
        "command options.\n"
        "You can also configure these parameters later using the 'config' command.\n"
        "Configure now? (y/n): ");
  }
  if (configure) {
    Result<config::StavoraDetails> fromOptions = createStavoraDetails(c, false);
    if (!fromOptions) return fromOptions.error();
    Result<config::StavoraDetails> configured = commands::Config(
        std::nullopt, *fromOptions, true, cliutils::GetBoolFlagValue(c, "enc-password", true));
    if (!configured) return configured.error();
    return std::optional<config::StavoraDetails>(std::move(*configured));
  }
  // The failure of this save has been logged; the command goes on with its options.
  (void)config::SaveStavoraConf(config::StavoraDetails{});
  return std::optional<config::StavoraDetails>();
}

Result<config::StavoraDetails> createStavoraDetails(const cli::Context& c, bool includeConfig) {
  if (includeConfig) {
    Result<std::optional<config::StavoraDetails>> offered = offerConfig(c);
    if (!offered) return offered.error();
    if (offered->has_value()) return std::move(**offered);
  }
  config::StavoraDetails details;
  details.Url = c.String("url");
  details.ApiKey = c.String("apikey");
  details.User = c.String("user");
  details.Password = c.String("password");
  details.SshKeyPath = c.String("ssh-key-path");
  if (includeConfig) {
    Result<config::StavoraDetails> stored = commands::GetConfig();
    if (!stored) return stored.error();
    FillIfEmpty(details.Url, stored->Url);
    if (!HasCompleteMethod(details)) {
      FillIfEmpty(details.ApiKey, stored->ApiKey);
      FillIfEmpty(details.User, stored->User);
      FillIfEmpty(details.Password, stored->Password);
      FillIfEmpty(details.SshKeyPath, stored->SshKeyPath);
    }
  }
  if (!details.Url.empty() && details.Url.back() != '/') details.Url += '/';
  return details;
}

}  // namespace korvel::stavora
