/*
 * Asks the service to sign things, either a download URL for one file or the GPG signature of a
 * file or a version. Each public function fills in the user, builds its address and logs the
 * target. The two GPG functions then share one helper, since they differ only in the address,
 * while URL signing sends a body made from its options.
 */
#include "ovento/commands/signing.hpp"

#include <optional>
#include <utility>

#include "ovento/commands/answers.hpp"
#include "ovento/utils/checks.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::ovento::commands {

namespace {

using cliutils::JsonValue;

// { "passphrase": "<passphrase>" }, or no body for an empty passphrase.
Result<std::optional<std::string>> PassphraseBody(const std::string& passphrase) {
  // An absent body is kept apart from an empty one: the empty optional tells the request to carry
  // no body at all.
  if (passphrase.empty()) return std::optional<std::string>();
  // Quoting escapes what JSON reserves, so a passphrase such as a"b stays one string instead of
  // ending early.
  Result<std::string> body =
      cliutils::EncodedBody("{ \"passphrase\": " + cliutils::QuoteJsonString(passphrase) + " }");
  if (!body) return body.error();
  return std::optional<std::string>(std::move(*body));
}

Result<void> GpgSign(const std::string& path, const std::string& passphrase,
                     const config::OventoDetails& account) {
  // The passphrase is encoded first, so one that cannot be encoded fails before a client is made.
  Result<std::optional<std::string>> body = PassphraseBody(passphrase);
  if (!body) return body.error();
  const service::Client client = utils::OventoClient(account);
  return Conclude(client, {"POST", path, *body}, Answer::kChange);
}

}  // namespace

std::string builJson(const UrlSigningFlags& flags) {
  // Numbers stay text as well: a ValidFor of 3600 is sent as "3600", in quotes. No option is
  // checked here for its form or against another.
  return cliutils::MapToJson({
      {"expiry", JsonValue::Text(flags.Expiry)},
      {"valid_for_secs", JsonValue::Text(flags.ValidFor)},
      {"callback_id", JsonValue::Text(flags.CallbackId)},
      {"callback_email", JsonValue::Text(flags.CallbackEmail)},
      {"callback_url", JsonValue::Text(flags.CallbackUrl)},
      {"callback_method", JsonValue::Text(flags.CallbackMethod)},
  });
}

Result<void> SignVersion(const utils::PathDetails& details, UrlSigningFlags flags) {
  UseSubjectAsUser(flags.OventoDetails, details.Subject);
  KORVEL_TRY_ASSIGN(path, utils::SignedUrlPath(details));
  logger::Logger().Info("Signing URL for: " + details.Subject + "/" + details.Repo + "/" +
                        details.Path);
  // The body may be empty when no option was given, and the request is still made.
  Result<std::string> body = cliutils::EncodedBody(builJson(flags));
  if (!body) return body.error();
  const service::Client client = utils::OventoClient(flags.OventoDetails);
  return Conclude(client, {"POST", *path, *body}, Answer::kSign);
}

Result<void> GpgSignFile(const utils::PathDetails& details, const std::string& passphrase,
                         config::OventoDetails account) {
  UseSubjectAsUser(account, details.Subject);
  KORVEL_TRY_ASSIGN(path, utils::FileSigningPath(details));
  logger::Logger().Info("GPG signing file: " + details.Path);
  // The account is passed on only after the user was filled in, because the helper does not do
  // that itself.
  return GpgSign(*path, passphrase, account);
}

Result<void> GpgSignVersion(const utils::VersionDetails& details, const std::string& passphrase,
                            config::OventoDetails account) {
  UseSubjectAsUser(account, details.Subject);
  KORVEL_TRY_ASSIGN(path, utils::VersionSigningPath(details));
  logger::Logger().Info("GPG signing version: " + details.Version);
  return GpgSign(*path, passphrase, account);
}

}  // namespace korvel::ovento::commands
