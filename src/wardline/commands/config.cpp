/*
 * Builds a Wardline record from given values and, when interactive, from prompts, then stores it
 * as the configured section. Config is the main path: it picks the prompt defaults, lets
 * AskForMissing fill the gaps, normalizes the URL and saves. The other functions show, clear or
 * return the same stored section.
 */
#include "wardline/commands/config.hpp"

#include "platform/http/request.hpp"
#include "service/configcommand.hpp"
#include "service/details.hpp"
#include "utils/cliutils/console.hpp"
#include "utils/cliutils/errors.hpp"

namespace korvel::wardline::commands {

namespace {

// A typed address must parse and use http or https.
Result<void> CheckTypedUrl(const std::string& url) {
  if (!service::HasWebScheme(url)) {
    const std::string scheme = http::UrlScheme(url);
    return cliutils::CheckError(Error("URL scheme is not valid" +
                                      (scheme.empty() ? "" : " " + scheme) + ": " +
                                      std::string(service::kWebSchemeRule)));
  }
  if (std::optional<std::string> problem = http::CheckUrl(url)) {
    // The address is quoted without its user info, so a password typed into it does not reach the
    // message.
    return cliutils::CheckError(Error("parse \"" + http::WithoutUserInfo(url) + "\": " + *problem));
  }
  return Ok();
}

// Prompts for the URL only when details has none, so a URL that was already given skips both the
// prompt and CheckTypedUrl. The credentials come last, after a bad address has already ended the
// dialogue.
Result<void> AskForMissing(config::WardlineDetails& details, const config::WardlineDetails& saved) {
  if (details.Url.empty()) {
    Result<void> read = cliutils::ScanFromConsole("Wardline URL", details.Url, saved.Url);
    if (!read) return read;
    if (Result<void> checked = CheckTypedUrl(details.Url); !checked) return checked.error();
  }
  return cliutils::ReadCredentialsFromConsole(details, saved);
}

}  // namespace

Result<config::WardlineDetails> Config(std::optional<config::WardlineDetails> given,
                                       std::optional<config::WardlineDetails> savedDetails,
                                       bool interactive) {
  config::WardlineDetails details = given ? std::move(*given) : config::WardlineDetails{};
  if (interactive) {
    // The stored section is read only when the caller brought no defaults, and not at all without
    // prompting.
    if (!savedDetails) {
      KORVEL_TRY_ASSIGN(stored, config::ReadWardlineConf());
      savedDetails = std::move(*stored);
    }
    if (Result<void> asked = AskForMissing(details, *savedDetails); !asked) return asked.error();
  }
  // Done after the prompts, so that a typed URL is treated like a given one.
  service::WithTrailingSlash(details.Url);
  if (Result<void> saved = config::SaveWardlineConf(details); !saved) return saved.error();
  return details;
}

Result<void> ShowConfig() {
  KORVEL_TRY_ASSIGN(stored, config::ReadWardlineConf());
  // A "user:password@" part of the address is a password too.
  service::ShowFields({{"Url: ", http::WithoutUserInfo(stored->Url)},
                       {"User: ", stored->User},
                       {"Password: ", stored->Password, true}});
  return Ok();
}

Result<void> ClearConfig() { return config::SaveWardlineConf(config::WardlineDetails{}); }

Result<config::WardlineDetails> GetConfig() { return config::ReadWardlineConf(); }

}  // namespace korvel::wardline::commands
