#include "ovento/details.hpp"

#include "ovento/commands/config.hpp"
#include "platform/http/request.hpp"
#include "service/details.hpp"
#include "utils/cliutils/errors.hpp"

namespace korvel::ovento {

namespace {

using service::FillIfEmpty;

// The variable's value, or fallback when it is unset or empty; always ending
// with "/". A value without http:// or https:// ends the command.
std::string AddressFromEnv(const char* name, const char* fallback) {
  std::string address = service::EnvironmentValue(name);
  if (address.empty()) address = fallback;
  if (!service::HasWebScheme(address)) {
    cliutils::Exit(cliutils::ExitCodeError, "Invalid " + std::string(name) + " \"" +
                                                http::WithoutUserInfo(address) +
                                                "\": " + std::string(service::kWebSchemeRule));
  }
  service::WithTrailingSlash(address);
  return address;
}

config::OventoDetails FromOptions(const cli::Context& c) {
  config::OventoDetails details;
  details.User = c.String("user");
  details.Key = c.String("key");
  details.DefPackageLicenses = c.String("licenses");
  return details;
}

// Fills the user and key the options left out from KORVEL_CLI_OVENTO_USER
// and KORVEL_CLI_OVENTO_KEY.
bool FromEnvironment(config::OventoDetails& details) {
  const bool user = FillIfEmpty(details.User, service::EnvironmentValue("KORVEL_CLI_OVENTO_USER"));
  const bool key = FillIfEmpty(details.Key, service::EnvironmentValue("KORVEL_CLI_OVENTO_KEY"));
  return user || key;
}

// The licences are optional: a user and a key reach the service.
bool IsComplete(const config::OventoDetails& d) { return !d.User.empty() && !d.Key.empty(); }

bool AnyEmpty(const config::OventoDetails& d) {
  return d.User.empty() || d.Key.empty() || d.DefPackageLicenses.empty();
}

// Ends the command when neither the options nor the stored section give a key.
void CompleteFromStored(config::OventoDetails& details, const config::OventoDetails& stored) {
  FillIfEmpty(details.User, stored.User);
  FillIfEmpty(details.Key, stored.Key);
  if (details.Key.empty()) {
    cliutils::Exit(cliutils::ExitCodeError,
                   "Please set your Ovento API key using the config command or send it as the "
                   "--key option.");
  }
  FillIfEmpty(details.DefPackageLicenses, stored.DefPackageLicenses);
}

void SetAddresses(config::OventoDetails& details) {
  details.ApiUrl = AddressFromEnv("KORVEL_CLI_OVENTO_API_URL", kDefaultApiUrl);
  details.DownloadServerUrl =
      AddressFromEnv("KORVEL_CLI_OVENTO_DOWNLOAD_URL", kDefaultDownloadServerUrl);
}

const service::DetailsSource<config::OventoDetails>& Source() {
  static const service::DetailsSource<config::OventoDetails> source{
      .exists = config::IsOventoConfExists,
      .read = commands::GetConfig,
      .save =
          [](const config::OventoDetails& d) {
            return config::SaveOventoConf(d, config::SaveFailure::kSilent);
          },
      .fromOptions = FromOptions,
      .fromEnvironment = FromEnvironment,
      .isComplete = IsComplete,
      .needsStored = AnyEmpty,
      .complete = CompleteFromStored,
      .finish = SetAddresses,
      .offerNeeds =
          "Some CLI commands require the following common options:\n"
          "- User\n"
          "- API Key\n"
          "- Default Package Licenses\n",
  };
  return source;
}

// The dialogue of an accepted offer: the options' values are the prompts' defaults.
Result<config::OventoDetails> ConfigureNow(const cli::Context& c) {
  KORVEL_TRY_ASSIGN(fromOptions, createOventoDetails(c, false));
  KORVEL_TRY_ASSIGN(configured, commands::Config(std::nullopt, *fromOptions, true));
  SetAddresses(*configured);
  return configured;
}

}  // namespace

Result<std::optional<config::OventoDetails>> offerConfig(const cli::Context& c) {
  return service::OfferConfig<config::OventoDetails>(Source(), [&c] { return ConfigureNow(c); });
}

Result<config::OventoDetails> createOventoDetails(const cli::Context& c, bool includeConfig) {
  return service::ResolveDetails<config::OventoDetails>(c, Source(), includeConfig,
                                                        [&c] { return ConfigureNow(c); });
}

}  // namespace korvel::ovento
