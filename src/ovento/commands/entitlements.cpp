/*
 * Turns each entitlement operation into one HTTP request and prints the outcome. Every operation
 * follows the same steps: the scope's subject fills in a missing user, the address is built from
 * the scope, a client is made from the completed account, and ConcludePrinted sends the request
 * and compares the status with the expected one. Creating and listing use the collection's
 * address, while the other operations add an id to it.
 */
#include "ovento/commands/entitlements.hpp"

#include "ovento/commands/answers.hpp"
#include "ovento/utils/checks.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::ovento::commands::entitlements {

namespace {

using cliutils::JsonValue;

// "access", "download_keys" and "path" where given; empty when none is.
std::string buildEntitlementJson(const EntitlementFlags& flags) {
  // The id is not part of the body, since it travels in the address. The keys are typed as one
  // comma-separated text and sent as a list.
  return cliutils::MapToJson({
      {"access", JsonValue::Text(flags.Access)},
      {"download_keys", JsonValue::List(flags.Keys)},
      {"path", JsonValue::Text(flags.Path)},
  });
}

// One entitlement, "<scope>/entitlements/<id>".
Result<std::string> ItemPath(const utils::VersionDetails& scope, const std::string& id) {
  // Both steps can fail, and either failure ends the command before a request is made. The id is
  // checked as a single segment, so that it cannot change which address is meant.
  KORVEL_TRY_ASSIGN(collection, utils::EntitlementsPath(scope));
  KORVEL_TRY_ASSIGN(segment, utils::PathSegment("entitlement id", id));
  return *collection + "/" + *segment;
}

}  // namespace

Result<utils::VersionDetails> CreateVersionDetails(std::string_view argument) {
  // Only the lack of a "/" is caught here: "acme" gets the message below, while "acme/repo" goes
  // on to the general parser.
  if (argument.find('/') == std::string_view::npos) {
    return cliutils::CheckError(
        Error("Argument format should be subject/repository or subject/repository/package or "
              "subject/repository/package/version. Got " +
              std::string(argument)));
  }
  return utils::CreateVersionDetails(argument);
}

Result<void> ShowEntitlements(config::OventoDetails account, const utils::VersionDetails& scope) {
  // account is this function's own copy, so the user filled in does not reach the caller.
  UseSubjectAsUser(account, scope.Subject);
  KORVEL_TRY_ASSIGN(path, utils::EntitlementsPath(scope));
  const service::Client client = utils::OventoClient(account);
  return ConcludePrinted(client, {"GET", *path}, 200, Printed::kStatusAndBody);
}

Result<void> ShowEntitlement(EntitlementFlags flags, const utils::VersionDetails& scope) {
  UseSubjectAsUser(flags.OventoDetails, scope.Subject);
  KORVEL_TRY_ASSIGN(path, ItemPath(scope, flags.Id));
  const service::Client client = utils::OventoClient(flags.OventoDetails);
  return ConcludePrinted(client, {"GET", *path}, 200, Printed::kStatusAndBody);
}

Result<void> CreateEntitlement(EntitlementFlags flags, const utils::VersionDetails& scope) {
  UseSubjectAsUser(flags.OventoDetails, scope.Subject);
  Result<std::string> path = utils::EntitlementsPath(scope);
  if (!path) return path.error();
  // With no option given the body text is empty; nothing here insists on an access kind or on
  // keys.
  Result<std::string> body = cliutils::EncodedBody(buildEntitlementJson(flags));
  if (!body) return body.error();
  const service::Client client = utils::OventoClient(flags.OventoDetails);
  // Creation is the one operation that expects 201 rather than 200.
  return ConcludePrinted(client, {"POST", *path, *body}, 201, Printed::kStatusAndBody);
}

Result<void> UpdateEntitlement(EntitlementFlags flags, const utils::VersionDetails& scope) {
  UseSubjectAsUser(flags.OventoDetails, scope.Subject);
  Result<std::string> path = ItemPath(scope, flags.Id);
  if (!path) return path.error();
  // The body holds just the options that were given, so an update does not mention the others.
  Result<std::string> body = cliutils::EncodedBody(buildEntitlementJson(flags));
  if (!body) return body.error();
  const service::Client client = utils::OventoClient(flags.OventoDetails);
  return ConcludePrinted(client, {"PATCH", *path, *body}, 200, Printed::kStatusAndBody);
}

Result<void> DeleteEntitlement(EntitlementFlags flags, const utils::VersionDetails& scope) {
  UseSubjectAsUser(flags.OventoDetails, scope.Subject);
  KORVEL_TRY_ASSIGN(path, ItemPath(scope, flags.Id));
  const service::Client client = utils::OventoClient(flags.OventoDetails);
  return ConcludePrinted(client, {"DELETE", *path}, 200, Printed::kStatus);
}

}  // namespace korvel::ovento::commands::entitlements
