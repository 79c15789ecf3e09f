/*
 * Supplies the Wardline steps for resolving server details: reading options, environment and
 * stored section, and saving. Source gathers them in one table, which both public functions hand
 * to the shared service code along with ConfigureNow as the dialogue to run. ConfigureNow itself
 * calls createWardlineDetails, but without the stored section.
 */
#include "wardline/details.hpp"

#include "service/details.hpp"
#include "wardline/commands/config.hpp"

namespace korvel::wardline {

namespace {

using service::FillIfEmpty;

config::WardlineDetails FromOptions(const cli::Context& c) {
  config::WardlineDetails details;
  details.Url = c.String("url");
  details.User = c.String("user");
  details.Password = c.String("password");
  return details;
}

// Fills what the options left out from KORVEL_CLI_WARDLINE_URL, _USER and
// _PASSWORD.
bool FromEnvironment(config::WardlineDetails& details) {
  // Each result gets its own variable because a single || expression would stop at the first true
  // one and leave the remaining fields unfilled.
  const bool url = FillIfEmpty(details.Url, service::EnvironmentValue("KORVEL_CLI_WARDLINE_URL"));
  const bool user =
      FillIfEmpty(details.User, service::EnvironmentValue("KORVEL_CLI_WARDLINE_USER"));
  const bool password =
      FillIfEmpty(details.Password, service::EnvironmentValue("KORVEL_CLI_WARDLINE_PASSWORD"));
  return url || user || password;
}

// Serves as needsStored and, negated, as isComplete, so the two cannot disagree: a record with URL
// and user but no password is incomplete and needs the stored section.
bool AnyEmpty(const config::WardlineDetails& d) {
  return d.Url.empty() || d.User.empty() || d.Password.empty();
}

void CompleteFromStored(config::WardlineDetails& details, const config::WardlineDetails& stored) {
  FillIfEmpty(details.Url, stored.Url);
  FillIfEmpty(details.User, stored.User);
  FillIfEmpty(details.Password, stored.Password);
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const service::DetailsSource<config::WardlineDetails>& Source() {
  static const service::DetailsSource<config::WardlineDetails> source{
      .exists = config::IsWardlineConfExists,
      .read = commands::GetConfig,
      .save =
          [](const config::WardlineDetails& d) {
            return config::SaveWardlineConf(d, config::SaveFailure::kSilent);
          },
      .fromOptions = FromOptions,
      .fromEnvironment = FromEnvironment,
      .isComplete = [](const config::WardlineDetails& d) { return !AnyEmpty(d); },
      .needsStored = AnyEmpty,
      .complete = CompleteFromStored,
      .finish = [](config::WardlineDetails& d) { service::WithTrailingSlash(d.Url); },
      .offerNeeds = "The CLI commands require the Wardline URL and authentication details\n",
  };
  return source;
}

// The dialogue of an accepted offer: the options' values are the prompts' defaults.
Result<config::WardlineDetails> ConfigureNow(const cli::Context& c) {
  // Passing false leaves the stored section out; with true, this lookup could lead back to the
  // offer that started the dialogue.
  KORVEL_TRY_ASSIGN(fromOptions, createWardlineDetails(c, false));
  // With nothing given, the URL is asked for even when --url was set. Passing defaults also keeps
  // Config from reading the stored section.
  return commands::Config(std::nullopt, *fromOptions, true);
}

}  // namespace

Result<std::optional<config::WardlineDetails>> offerConfig(const cli::Context& c) {
  return service::OfferConfig<config::WardlineDetails>(Source(), [&c] { return ConfigureNow(c); });
}

Result<config::WardlineDetails> createWardlineDetails(const cli::Context& c, bool includeConfig) {
  return service::ResolveDetails<config::WardlineDetails>(c, Source(), includeConfig,
                                                          [&c] { return ConfigureNow(c); });
}

}  // namespace korvel::wardline
