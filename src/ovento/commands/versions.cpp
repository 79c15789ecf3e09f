#include "ovento/commands/versions.hpp"

#include "ovento/commands/answers.hpp"
#include "ovento/utils/bodies.hpp"
#include "ovento/utils/checks.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::ovento::commands {

namespace {

using utils::OventoClient;
using utils::VersionDetails;

// The creation request; its body from flags, or naming only the version
// when there are none.
Result<http::Reply> doCreateVersion(const VersionDetails& details, const utils::VersionFlags* flags,
                                    config::OventoDetails& account) {
  UseSubjectAsUser(account, details.Subject);
  Result<std::string> path = utils::VersionsPath(details);
  if (!path) return path.error();
  Result<std::string> body = cliutils::EncodedBody(
      flags != nullptr
          ? utils::CreateVersionJson(details.Version, *flags)
          : cliutils::MapToJson({{"name", cliutils::JsonValue::Text(details.Version)}}));
  if (!body) return body.error();
  return OventoClient(account).Post(*path, *body);
}

}  // namespace

Result<void> ShowVersion(VersionDetails& details, config::OventoDetails& account) {
  UseSubjectAsUser(account, details.Subject);
  const bool latest = details.Version.empty();
  if (latest) details.Version = "_latest";
  KORVEL_TRY_ASSIGN(path, utils::VersionPath(details));
  logger::Logger().Info(latest ? std::string("Getting latest version")
                               : "Getting version: " + details.Version);
  const service::Client client = OventoClient(account);
  return Conclude(client, client.Get(*path), Answer::kShow);
}

Result<void> CreateVersion(const VersionDetails& details, const utils::VersionFlags& flags) {
  UseSubjectAsUser(*flags.OventoDetails, details.Subject);
  logger::Logger().Info("Creating version: " + details.Version);
  return Conclude(OventoClient(*flags.OventoDetails),
                  doCreateVersion(details, &flags, *flags.OventoDetails), Answer::kChange, 201);
}

Result<http::Reply> DoCreateVersion(const VersionDetails& details, config::OventoDetails& account) {
  return doCreateVersion(details, nullptr, account);
}

Result<void> UpdateVersion(const VersionDetails& details, const utils::VersionFlags& flags) {
  UseSubjectAsUser(*flags.OventoDetails, details.Subject);
  KORVEL_TRY_ASSIGN(path, utils::VersionPath(details));
  logger::Logger().Info("Updating version: " + details.Version);
  Result<std::string> body =
      cliutils::EncodedBody(utils::CreateVersionJson(details.Version, flags));
  if (!body) return body.error();
  const service::Client client = OventoClient(*flags.OventoDetails);
  return Conclude(client, client.Patch(*path, *body), Answer::kChange);
}

Result<void> DeleteVersion(const VersionDetails& details, config::OventoDetails& account) {
  UseSubjectAsUser(account, details.Subject);
  KORVEL_TRY_ASSIGN(path, utils::VersionPath(details));
  logger::Logger().Info("Deleting version: " + details.Version);
  const service::Client client = OventoClient(account);
  return Conclude(client, client.Delete(*path), Answer::kDelete);
}

Result<void> PublishVersion(const VersionDetails& details, config::OventoDetails& account) {
  UseSubjectAsUser(account, details.Subject);
  KORVEL_TRY_ASSIGN(path, utils::PublishPath(details));
  logger::Logger().Info("Publishing version: " + details.Version);
  const service::Client client = OventoClient(account);
  return Conclude(client, client.Post(*path, std::nullopt), Answer::kChange);
}

}  // namespace korvel::ovento::commands
