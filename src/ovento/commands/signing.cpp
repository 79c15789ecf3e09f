#include "ovento/commands/signing.hpp"

#include <optional>

#include "ovento/commands/answers.hpp"
#include "ovento/utils/checks.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::ovento::commands {

namespace {

using cliutils::JsonValue;

// { "passphrase": "<passphrase>" }, or no body for an empty passphrase.
std::optional<std::string> PassphraseBody(const std::string& passphrase) {
  if (passphrase.empty()) return std::nullopt;
  return "{ \"passphrase\": " + cliutils::QuoteJsonString(passphrase) + " }";
}

Result<void> GpgSign(const std::string& path, const std::string& passphrase,
                     const config::OventoDetails& account) {
  const service::Client client = utils::OventoClient(account);
  return Conclude(client, {"POST", path, PassphraseBody(passphrase)}, Answer::kChange);
}

}  // namespace

std::string builJson(const UrlSigningFlags& flags) {
  return cliutils::MapToJson({
      {"expiry", JsonValue::Text(flags.Expiry)},
      {"valid_for_secs", JsonValue::Text(flags.ValidFor)},
      {"callback_id", JsonValue::Text(flags.CallbackId)},
      {"callback_email", JsonValue::Text(flags.CallbackEmail)},
      {"callback_url", JsonValue::Text(flags.CallbackUrl)},
      {"callback_method", JsonValue::Text(flags.CallbackMethod)},
  });
}

Result<void> SignVersion(const utils::PathDetails& details, const UrlSigningFlags& flags) {
  UseSubjectAsUser(*flags.OventoDetails, details.Subject);
  Result<std::string> path = utils::SignedUrlPath(details);
  if (!path) return path.error();
  logger::Logger().Info("Signing URL for: " + details.Subject + "/" + details.Repo + "/" +
                        details.Path);
  const service::Client client = utils::OventoClient(*flags.OventoDetails);
  return Conclude(client, {"POST", *path, builJson(flags)}, Answer::kSign);
}

Result<void> GpgSignFile(const utils::PathDetails& details, const std::string& passphrase,
                         config::OventoDetails& account) {
  UseSubjectAsUser(account, details.Subject);
  Result<std::string> path = utils::FileSigningPath(details);
  if (!path) return path.error();
  logger::Logger().Info("GPG signing file: " + details.Path);
  return GpgSign(*path, passphrase, account);
}

Result<void> GpgSignVersion(const utils::VersionDetails& details, const std::string& passphrase,
                            config::OventoDetails& account) {
  UseSubjectAsUser(account, details.Subject);
  Result<std::string> path = utils::VersionSigningPath(details);
  if (!path) return path.error();
  logger::Logger().Info("GPG signing version: " + details.Version);
  return GpgSign(*path, passphrase, account);
}

}  // namespace korvel::ovento::commands
