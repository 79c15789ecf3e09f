#include "ovento/commands/packages.hpp"

#include "ovento/commands/answers.hpp"
#include "ovento/utils/bodies.hpp"
#include "ovento/utils/checks.hpp"
#include "utils/cliutils/logger/logger.hpp"

namespace korvel::ovento::commands {

namespace {

using utils::OventoClient;
using utils::VersionDetails;

}  // namespace

Result<void> ShowPackage(const VersionDetails& details, config::OventoDetails& account) {
  UseSubjectAsUser(account, details.Subject);
  Result<std::string> path = utils::PackagePath(details);
  if (!path) return path.error();
  logger::Logger().Info("Getting package: " + details.Package);
  const service::Client client = OventoClient(account);
  return Conclude(client, client.Get(*path), Answer::kShow);
}

Result<transport::HttpReply> DoCreatePackage(const VersionDetails& details,
                                             const utils::PackageFlags& flags) {
  UseSubjectAsUser(*flags.OventoDetails, details.Subject);
  Result<std::string> path = utils::PackagesPath(details);
  if (!path) return path.error();
  return OventoClient(*flags.OventoDetails)
      .Post(*path, utils::CreatePackageJson(details.Package, flags));
}

Result<void> CreatePackage(const VersionDetails& details, const utils::PackageFlags& flags) {
  UseSubjectAsUser(*flags.OventoDetails, details.Subject);
  logger::Logger().Info("Creating package: " + details.Package);
  Result<transport::HttpReply> reply = DoCreatePackage(details, flags);
  if (!reply) return reply.error();
  return Conclude(OventoClient(*flags.OventoDetails), *reply, Answer::kAlwaysShown);
}

Result<void> UpdatePackage(const VersionDetails& details, const utils::PackageFlags& flags) {
  UseSubjectAsUser(*flags.OventoDetails, details.Subject);
  Result<std::string> path = utils::PackagePath(details);
  if (!path) return path.error();
  logger::Logger().Info("Updating package: " + details.Package);
  const service::Client client = OventoClient(*flags.OventoDetails);
  return Conclude(client, client.Patch(*path, utils::CreatePackageJson(details.Package, flags)),
                  Answer::kChange);
}

Result<void> DeletePackage(const VersionDetails& details, config::OventoDetails& account) {
  UseSubjectAsUser(account, details.Subject);
  Result<std::string> path = utils::PackagePath(details);
  if (!path) return path.error();
  logger::Logger().Info("Deleting package: " + details.Package);
  const service::Client client = OventoClient(account);
  return Conclude(client, client.Delete(*path), Answer::kDelete);
}

}  // namespace korvel::ovento::commands
