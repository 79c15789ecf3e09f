/*
 * Reads, creates, changes and deletes download keys, sending one request per operation. Each
 * operation settles the path first, from the owner and, for a single key, its id; a create or
 * update then encodes its JSON body. Only after that is a client made and the request handed to
 * ConcludePrinted with the one status that counts as success. A missing owner, a refused id or a
 * failed encoding therefore ends the operation before anything is sent.
 */
#include "ovento/commands/accesskeys.hpp"

#include <string_view>
#include <vector>

#include "ovento/commands/answers.hpp"
#include "ovento/utils/checks.hpp"
#include "ovento/utils/coordinates.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::ovento::commands {

namespace {

using cliutils::JsonValue;
using cliutils::QuoteJsonString;

// "name": value, the way MapToJson writes a member; value is already JSON.
std::string Member(std::string_view name, const std::string& value) {
  // The value goes in as it stands, so callers must quote or encode it first; only the name is
  // quoted here.
  return QuoteJsonString(name) + ": " + value;
}

// {"url": ..., "cache_for_secs": "<seconds>"}
std::string ExistenceCheckJson(const AccessKeyFlags& flags) {
  // The seconds travel as JSON text, not as a number: 60 becomes "60", and an unset cache time
  // becomes "0".
  return cliutils::MapToJson({
      {"url", JsonValue::Text(flags.ExistenceCheckUrl)},
      {"cache_for_secs", JsonValue::Text(std::to_string(flags.ExistenceCheckCache))},
  });
}

// The owner's keys; without an organisation the account's user owns them.
Result<std::string> CollectionPath(const config::OventoDetails& account, const std::string& org) {
  // Either owner is enough, so this refuses only when both are empty; an organization given alone
  // passes without a user.
  if (org.empty() && account.User.empty()) {
    return cliutils::CheckError(
        Error("Access keys belong to a user or an organization: please set your Ovento username "
              "using the config command or send it as the --user option, or send the --org "
              "option."));
  }
  return utils::DownloadKeysPath(org, account.User);
}

// "<collection>/<id>"
Result<std::string> KeyPath(const AccessKeyFlags& flags, const std::string& org) {
  KORVEL_TRY_ASSIGN(collection, CollectionPath(flags.OventoDetails, org));
  // The id becomes part of the address, so it must pass PathSegment before it is joined to the
  // collection.
  KORVEL_TRY_ASSIGN(id, utils::PathSegment("access key", flags.Id));
  return *collection + "/" + *id;
}

}  // namespace

std::string BuildAccessKeyJson(const AccessKeyFlags& flags, KeyBody body) {
  std::vector<std::string> members;
  // An update leaves the id out because KeyPath already puts it in the address.
  if (body == KeyBody::kCreate) members.push_back(Member("id", QuoteJsonString(flags.Id)));
  if (!flags.Password.empty()) {
    members.push_back(Member("password", QuoteJsonString(flags.Password)));
  }
  // Added without a test for empty, so an update with no expiry still sends the member, with empty
  // text.
  members.push_back(Member("expiry", QuoteJsonString(flags.Expiry)));
  // The cache time depends on the URL: without one, the whole member is dropped, whatever
  // ExistenceCheckCache holds.
  if (!flags.ExistenceCheckUrl.empty()) {
    members.push_back(Member("existence_check", ExistenceCheckJson(flags)));
  }
  if (!flags.WhiteCidrs.empty()) {
    members.push_back(Member("white_cidrs", cliutils::BuildListString(flags.WhiteCidrs)));
  }
  if (!flags.BlackCidrs.empty()) {
    members.push_back(Member("black_cidrs", cliutils::BuildListString(flags.BlackCidrs)));
  }
  std::string out = "{";
  for (const std::string& member : members) {
    // The size is 1 while only the brace is there, so the first member gets no comma. Id k1 and
    // expiry 10 on a create give {"id": "k1","expiry": "10"}.
    if (out.size() > 1) out.push_back(',');
    out += member;
  }
  return out + "}";
}

Result<void> ShowAccessKeys(const config::OventoDetails& account, const std::string& org) {
  KORVEL_TRY_ASSIGN(path, CollectionPath(account, org));
  const service::Client client = utils::OventoClient(account);
  return ConcludePrinted(client, {"GET", *path}, 200, Printed::kStatusAndBody);
}

Result<void> ShowAccessKey(const AccessKeyFlags& flags, const std::string& org) {
  KORVEL_TRY_ASSIGN(path, KeyPath(flags, org));
  const service::Client client = utils::OventoClient(flags.OventoDetails);
  return ConcludePrinted(client, {"GET", *path}, 200, Printed::kStatusAndBody);
}

Result<void> CreateAccessKey(const AccessKeyFlags& flags, const std::string& org) {
  Result<std::string> path = CollectionPath(flags.OventoDetails, org);
  if (!path) return path.error();
  Result<std::string> body = cliutils::EncodedBody(BuildAccessKeyJson(flags, KeyBody::kCreate));
  if (!body) return body.error();
  const service::Client client = utils::OventoClient(flags.OventoDetails);
  // Only 201 passes; another status, even 200, is reported as a refusal.
  return ConcludePrinted(client, {"POST", *path, *body}, 201, Printed::kStatusAndBody);
}

Result<void> UpdateAccessKey(const AccessKeyFlags& flags, const std::string& org) {
  Result<std::string> path = KeyPath(flags, org);
  if (!path) return path.error();
  Result<std::string> body = cliutils::EncodedBody(BuildAccessKeyJson(flags, KeyBody::kUpdate));
  if (!body) return body.error();
  const service::Client client = utils::OventoClient(flags.OventoDetails);
  return ConcludePrinted(client, {"PATCH", *path, *body}, 200, Printed::kStatusAndBody);
}

Result<void> DeleteAccessKey(const AccessKeyFlags& flags, const std::string& org) {
  KORVEL_TRY_ASSIGN(path, KeyPath(flags, org));
  const service::Client client = utils::OventoClient(flags.OventoDetails);
  return ConcludePrinted(client, {"DELETE", *path}, 200, Printed::kStatus);
}

}  // namespace korvel::ovento::commands
