#include "ovento/commands/packages.hpp"

#include "ovento/commands/answers.hpp"
#include "ovento/utils/bodies.hpp"
#include "ovento/utils/checks.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::ovento::commands {

namespace {

using utils::OventoClient;
using utils::VersionDetails;

}  // namespace

Result<void> ShowPackage(const VersionDetails& details, config::OventoDetails& account) {
  UseSubjectAsUser(account, details.Subject);
  KORVEL_TRY_ASSIGN(path, utils::PackagePath(details));
  logger::Logger().Info("Getting package: " + details.Package);
  const service::Client client = OventoClient(account);
  return Conclude(client, client.Get(*path), Answer::kShow);
}

Result<http::Reply> DoCreatePackage(const VersionDetails& details,
                                    const utils::PackageFlags& flags) {
  UseSubjectAsUser(*flags.OventoDetails, details.Subject);
  Result<std::string> path = utils::PackagesPath(details);
  if (!path) return path.error();
  Result<std::string> body =
      cliutils::EncodedBody(utils::CreatePackageJson(details.Package, flags));
  if (!body) return body.error();
  return OventoClient(*flags.OventoDetails).Post(*path, *body);
}

Result<void> CreatePackage(const VersionDetails& details, const utils::PackageFlags& flags) {
  UseSubjectAsUser(*flags.OventoDetails, details.Subject);
  logger::Logger().Info("Creating package: " + details.Package);
  return Conclude(OventoClient(*flags.OventoDetails), DoCreatePackage(details, flags),
                  Answer::kCreate);
}

Result<void> UpdatePackage(const VersionDetails& details, const utils::PackageFlags& flags) {
  UseSubjectAsUser(*flags.OventoDetails, details.Subject);
  KORVEL_TRY_ASSIGN(path, utils::PackagePath(details));
  logger::Logger().Info("Updating package: " + details.Package);
  Result<std::string> body =
      cliutils::EncodedBody(utils::CreatePackageJson(details.Package, flags));
  if (!body) return body.error();
  const service::Client client = OventoClient(*flags.OventoDetails);
  return Conclude(client, client.Patch(*path, *body), Answer::kChange);
}

Result<void> DeletePackage(const VersionDetails& details, config::OventoDetails& account) {
  UseSubjectAsUser(account, details.Subject);
  KORVEL_TRY_ASSIGN(path, utils::PackagePath(details));
  logger::Logger().Info("Deleting package: " + details.Package);
  const service::Client client = OventoClient(account);
  return Conclude(client, client.Delete(*path), Answer::kDelete);
}

}  // namespace korvel::ovento::commands
