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
Result<transport::HttpReply> doCreateVersion(const VersionDetails& details,
                                             const utils::VersionFlags* flags,
                                             config::OventoDetails& account) {
  UseSubjectAsUser(account, details.Subject);
  Result<std::string> path = utils::VersionsPath(details);
  if (!path) return path.error();
  const std::string body =
      flags != nullptr
          ? utils::CreateVersionJson(details.Version, *flags)
          : cliutils::MapToJson({{"name", cliutils::JsonValue::Text(details.Version)}});
  return OventoClient(account).Post(*path, body);
}

}  // namespace

Result<void> ShowVersion(VersionDetails& details, config::OventoDetails& account) {
  UseSubjectAsUser(account, details.Subject);
  const bool latest = details.Version.empty();
  if (latest) details.Version = "_latest";
  Result<std::string> path = utils::VersionPath(details);
  if (!path) return path.error();
  logger::Logger().Info(latest ? std::string("Getting latest version")
                               : "Getting version: " + details.Version);
  const service::Client client = OventoClient(account);
  return Conclude(client, client.Get(*path), Answer::kShow);
}

Result<void> CreateVersion(const VersionDetails& details, const utils::VersionFlags& flags) {
  UseSubjectAsUser(*flags.OventoDetails, details.Subject);
  logger::Logger().Info("Creating version: " + details.Version);
  Result<transport::HttpReply> reply = doCreateVersion(details, &flags, *flags.OventoDetails);
  if (!reply) return reply.error();
  return Conclude(OventoClient(*flags.OventoDetails), *reply, Answer::kChange, 201);
}

Result<transport::HttpReply> DoCreateVersion(const VersionDetails& details,
                                             config::OventoDetails& account) {
  return doCreateVersion(details, nullptr, account);
}

Result<void> UpdateVersion(const VersionDetails& details, const utils::VersionFlags& flags) {
  UseSubjectAsUser(*flags.OventoDetails, details.Subject);
  Result<std::string> path = utils::VersionPath(details);
  if (!path) return path.error();
  logger::Logger().Info("Updating version: " + details.Version);
  const service::Client client = OventoClient(*flags.OventoDetails);
  return Conclude(client, client.Patch(*path, utils::CreateVersionJson(details.Version, flags)),
                  Answer::kChange);
}

Result<void> DeleteVersion(const VersionDetails& details, config::OventoDetails& account) {
  UseSubjectAsUser(account, details.Subject);
  Result<std::string> path = utils::VersionPath(details);
  if (!path) return path.error();
  logger::Logger().Info("Deleting version: " + details.Version);
  const service::Client client = OventoClient(account);
  return Conclude(client, client.Delete(*path), Answer::kDelete);
}

Result<void> PublishVersion(const VersionDetails& details, config::OventoDetails& account) {
  UseSubjectAsUser(account, details.Subject);
  Result<std::string> path = utils::PublishPath(details);
  if (!path) return path.error();
  logger::Logger().Info("Publishing version: " + details.Version);
  const service::Client client = OventoClient(account);
  return Conclude(client, client.Post(*path, std::nullopt), Answer::kChange);
}

}  // namespace korvel::ovento::commands
