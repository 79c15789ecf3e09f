// Entitlements: the rules that give a list of access keys a kind of access
// to a path inside a repository, a package or a version. Listing, showing,
// creating, updating and deleting them, one request each.
#pragma once

#include <string>
#include <string_view>

#include "ovento/utils/coordinates.hpp"
#include "platform/result.hpp"
#include "utils/config/config.hpp"

namespace korvel::ovento::commands::entitlements {

// The options of the entitlements command; texts as typed, empty when not given.
struct EntitlementFlags {
  config::OventoDetails OventoDetails;
  std::string Id;
  std::string Path;
  std::string Access;
  std::string Keys;  // access-key names, comma-separated
};

// The scope an entitlement argument names: "subject/repository", with a
// package and a version optional. An argument without "/" is logged and
// refused; the rest is parsed as CreateVersionDetails of the coordinates does.
Result<utils::VersionDetails> CreateVersionDetails(std::string_view argument);

// The operations below make the scope's subject the account's user when it
// has none. On success each prints "Ovento response: <status line>" and,
// except the delete, the answer re-indented; a refusal is the logged failure
// "<status line>. <server's message>".

// GET of the scope's entitlements.
Result<void> ShowEntitlements(config::OventoDetails account, const utils::VersionDetails& scope);
// GET of the entitlement flags.Id.
Result<void> ShowEntitlement(EntitlementFlags flags, const utils::VersionDetails& scope);
// POST of a new entitlement (201).
Result<void> CreateEntitlement(EntitlementFlags flags, const utils::VersionDetails& scope);
// PATCH of the entitlement flags.Id with the members given.
Result<void> UpdateEntitlement(EntitlementFlags flags, const utils::VersionDetails& scope);
// DELETE of the entitlement flags.Id.
Result<void> DeleteEntitlement(EntitlementFlags flags, const utils::VersionDetails& scope);

}  // namespace korvel::ovento::commands::entitlements
