/*
 * Works out the server address and credentials of a command from its options, the environment and
 * the stored configuration. The rules special to Stavora are gathered as callbacks in one Source
 * table, and the shared service templates decide when to call them. Both public functions pass
 * that table along with ConfigureNow, the dialogue for an accepted offer, which itself goes back
 * through createStavoraDetails with includeConfig set to false.
 */
#include "stavora/details.hpp"

#include "service/details.hpp"
#include "stavora/commands/config.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::stavora {

namespace {

using service::FillIfEmpty;

// User and password count only as a pair; an SSH key path or an API key is enough alone.
bool HasCompleteMethod(const config::StavoraDetails& d) {
  return (!d.User.empty() && !d.Password.empty()) || !d.SshKeyPath.empty() || !d.ApiKey.empty();
}

config::StavoraDetails FromOptions(const cli::Context& c) {
  config::StavoraDetails details;
  details.Url = c.String("url");
  details.ApiKey = c.String("apikey");
  details.User = c.String("user");
  details.Password = c.String("password");
  details.SshKeyPath = c.String("ssh-key-path");
  return details;
}

// The other URL (the environment's, the stored one) stands in for a missing
// one; the other credentials only when those given carry no complete method,
// and then field by field.
void CompleteFrom(config::StavoraDetails& details, const config::StavoraDetails& stored) {
  FillIfEmpty(details.Url, stored.Url);
  // Keeps two logins from being mixed: with an API key given, a stored user and password are left
  // out. A user given without a password is not complete, so it passes this test, keeps its own
  // value and takes the stored password.
  if (HasCompleteMethod(details)) return;
  FillIfEmpty(details.ApiKey, stored.ApiKey);
  FillIfEmpty(details.User, stored.User);
  FillIfEmpty(details.Password, stored.Password);
  FillIfEmpty(details.SshKeyPath, stored.SshKeyPath);
}

// Completes the options from KORVEL_CLI_STAVORA_URL, _USER, _PASSWORD and
// _API_KEY, by the stored section's rule.
bool FromEnvironment(config::StavoraDetails& details) {
  config::StavoraDetails given;
  given.Url = service::EnvironmentValue("KORVEL_CLI_STAVORA_URL");
  given.ApiKey = service::EnvironmentValue("KORVEL_CLI_STAVORA_API_KEY");
  given.User = service::EnvironmentValue("KORVEL_CLI_STAVORA_USER");
  given.Password = service::EnvironmentValue("KORVEL_CLI_STAVORA_PASSWORD");
  // Copied before the merge, because the result is found by comparing the fields afterwards.
  const config::StavoraDetails before = details;
  CompleteFrom(details, given);
  // True only when the environment really changed a field; a variable that lost to an option does
  // not count. SshKeyPath is not compared because no variable sets it here, so the merge cannot
  // alter it.
  return details.Url != before.Url || details.ApiKey != before.ApiKey ||
         details.User != before.User || details.Password != before.Password;
}

// Built on the first call and kept in a static, so the reference may be held beyond the call. The
// callbacks capture nothing and depend only on their arguments.
const service::DetailsSource<config::StavoraDetails>& Source() {
  static const service::DetailsSource<config::StavoraDetails> source{
      .exists = config::IsStavoraConfExists,
      .read = commands::GetConfig,
      .save =
          [](const config::StavoraDetails& d) {
            return config::SaveStavoraConf(d, config::SaveFailure::kSilent);
          },
      .fromOptions = FromOptions,
      .fromEnvironment = FromEnvironment,
      .isComplete =
          [](const config::StavoraDetails& d) { return !d.Url.empty() && HasCompleteMethod(d); },
      .needsStored = [](const config::StavoraDetails&) { return true; },
      .complete = CompleteFrom,
      .finish = [](config::StavoraDetails& d) { service::WithTrailingSlash(d.Url); },
      .offerNeeds = "The CLI commands require the Stavora URL and authentication details\n",
  };
  return source;
}

// The dialogue of an accepted offer: the options' values are the prompts' defaults.
Result<config::StavoraDetails> ConfigureNow(const cli::Context& c) {
  KORVEL_TRY_ASSIGN(fromOptions, createStavoraDetails(c, false));
  return commands::Config(std::nullopt, *fromOptions, true,
                          cliutils::GetBoolFlagValue(c, "enc-password", true));
}

}  // namespace

Result<std::optional<config::StavoraDetails>> offerConfig(const cli::Context& c) {
  return service::OfferConfig<config::StavoraDetails>(Source(), [&c] { return ConfigureNow(c); });
}

Result<config::StavoraDetails> createStavoraDetails(const cli::Context& c, bool includeConfig) {
  // The lambda holds c by reference, so it may be called only while this call is running.
  return service::ResolveDetails<config::StavoraDetails>(c, Source(), includeConfig,
                                                         [&c] { return ConfigureNow(c); });
}

}  // namespace korvel::stavora
