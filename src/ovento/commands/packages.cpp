/*
 * Sends one request per package operation and leaves the reading of the reply to Conclude, whose
 * Answer value selects how the outcome is judged and shown. Each function fills in the user,
 * builds the address, logs what it is about to do and then sends. An address or body that cannot
 * be built ends the operation before anything is sent.
 */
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

Result<void> ShowPackage(const VersionDetails& details, config::OventoDetails account) {
  UseSubjectAsUser(account, details.Subject);
  KORVEL_TRY_ASSIGN(path, utils::PackagePath(details));
  logger::Logger().Info("Getting package: " + details.Package);
  const service::Client client = OventoClient(account);
  return Conclude(client, {"GET", *path}, Answer::kShow);
}

Result<void> CreatePackage(const VersionDetails& details, utils::PackageFlags flags) {
  UseSubjectAsUser(flags.OventoDetails, details.Subject);
  // A new package has no address of its own yet: the request goes to the repository's collection,
  // and the name travels in the body.
  KORVEL_TRY_ASSIGN(path, utils::PackagesPath(details));
  logger::Logger().Info("Creating package: " + details.Package);
  KORVEL_TRY_ASSIGN(body, cliutils::EncodedBody(utils::CreatePackageJson(details.Package, flags)));
  return Conclude(OventoClient(flags.OventoDetails), {"POST", *path, *body}, Answer::kCreate);
}

Result<void> UpdatePackage(const VersionDetails& details, utils::PackageFlags flags) {
  UseSubjectAsUser(flags.OventoDetails, details.Subject);
  KORVEL_TRY_ASSIGN(path, utils::PackagePath(details));
  logger::Logger().Info("Updating package: " + details.Package);
  // The body comes from the same builder as for creation, so the package name is handed over here
  // too, besides being in the address.
  KORVEL_TRY_ASSIGN(body, cliutils::EncodedBody(utils::CreatePackageJson(details.Package, flags)));
  const service::Client client = OventoClient(flags.OventoDetails);
  return Conclude(client, {"PATCH", *path, *body}, Answer::kChange);
}

// No confirmation is asked for here, so a caller that wants one has to ask before calling.
Result<void> DeletePackage(const VersionDetails& details, config::OventoDetails account) {
  UseSubjectAsUser(account, details.Subject);
  KORVEL_TRY_ASSIGN(path, utils::PackagePath(details));
  logger::Logger().Info("Deleting package: " + details.Package);
  const service::Client client = OventoClient(account);
  return Conclude(client, {"DELETE", *path}, Answer::kDelete);
}

}  // namespace korvel::ovento::commands
