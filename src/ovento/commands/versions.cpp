/*
 * Turns version coordinates into a single request per call and passes the answer on, in all but
 * one case through Conclude. UseSubjectAsUser runs on the account before OventoClient is called,
 * because the client takes its user and key from the account at that moment. A path or body that
 * cannot be built is returned as an error before anything is sent. Both creating functions share
 * VersionCreation and differ in the body they ask for and in how they treat the answer.
 */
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
Result<Call> VersionCreation(const VersionDetails& details, const utils::VersionFlags* flags,
                             config::OventoDetails& account) {
  // The account is a reference, so the caller's own copy is changed here; the client it builds
  // afterwards logs in with that user.
  UseSubjectAsUser(account, details.Subject);
  Result<std::string> path = utils::VersionsPath(details);
  if (!path) return path.error();
  Result<std::string> body = cliutils::EncodedBody(
      flags != nullptr
          ? utils::CreateVersionJson(details.Version, *flags)
          : cliutils::MapToJson({{"name", cliutils::JsonValue::Text(details.Version)}}));
  if (!body) return body.error();
  return Call{"POST", *path, *body};
}

}  // namespace

Result<void> ShowVersion(VersionDetails& details, config::OventoDetails account) {
  UseSubjectAsUser(account, details.Subject);
  // Remembered before the next line overwrites the empty version; otherwise the log could no
  // longer tell a request for the newest version from one for a named version.
  const bool latest = details.Version.empty();
  if (latest) details.Version = "_latest";
  KORVEL_TRY_ASSIGN(path, utils::VersionPath(details));
  logger::Logger().Info(latest ? std::string("Getting latest version")
                               : "Getting version: " + details.Version);
  const service::Client client = OventoClient(account);
  return Conclude(client, {"GET", *path}, Answer::kShow);
}

Result<void> CreateVersion(const VersionDetails& details, utils::VersionFlags flags) {
  UseSubjectAsUser(flags.OventoDetails, details.Subject);
  logger::Logger().Info("Creating version: " + details.Version);
  Result<Call> call = VersionCreation(details, &flags, flags.OventoDetails);
  if (!call) return call.error();
  return Conclude(OventoClient(flags.OventoDetails), *call, Answer::kChange, 201);
}

Result<http::Reply> DoCreateVersion(const VersionDetails& details, config::OventoDetails account) {
  // The null flags select the short body: version 1.2 is sent with its name and no other member.
  // This call must come before OventoClient(account) below, since it settles the user in account.
  Result<Call> call = VersionCreation(details, nullptr, account);
  if (!call) return call.error();
  return OventoClient(account).Post(call->path, call->content);
}

Result<void> UpdateVersion(const VersionDetails& details, utils::VersionFlags flags) {
  UseSubjectAsUser(flags.OventoDetails, details.Subject);
  KORVEL_TRY_ASSIGN(path, utils::VersionPath(details));
  logger::Logger().Info("Updating version: " + details.Version);
  Result<std::string> body =
      cliutils::EncodedBody(utils::CreateVersionJson(details.Version, flags));
  if (!body) return body.error();
  const service::Client client = OventoClient(flags.OventoDetails);
  // The body also carries the version's name, because CreateVersionJson serves both creation and
  // update.
  return Conclude(client, {"PATCH", *path, *body}, Answer::kChange);
}

Result<void> DeleteVersion(const VersionDetails& details, config::OventoDetails account) {
  UseSubjectAsUser(account, details.Subject);
  KORVEL_TRY_ASSIGN(path, utils::VersionPath(details));
  logger::Logger().Info("Deleting version: " + details.Version);
  const service::Client client = OventoClient(account);
  return Conclude(client, {"DELETE", *path}, Answer::kDelete);
}

Result<void> PublishVersion(const VersionDetails& details, config::OventoDetails account) {
  UseSubjectAsUser(account, details.Subject);
  KORVEL_TRY_ASSIGN(path, utils::PublishPath(details));
  logger::Logger().Info("Publishing version: " + details.Version);
  const service::Client client = OventoClient(account);
  return Conclude(client, {"POST", *path, std::nullopt}, Answer::kChange);
}

}  // namespace korvel::ovento::commands
