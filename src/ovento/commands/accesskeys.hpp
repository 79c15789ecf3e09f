// Access keys: download keys that belong to a user or an organisation.
// Listing, showing, creating, updating and deleting them, one request each.
#pragma once

#include <cstdint>
#include <string>

#include "platform/result.hpp"
#include "utils/config/config.hpp"

namespace korvel::ovento::commands {

// The options of the access-keys command; texts as typed, empty when not given.
struct AccessKeyFlags {
  config::OventoDetails OventoDetails;
  std::string Id;
  std::string Password;
  std::string Expiry;
  std::string ExistenceCheckUrl;
  int64_t ExistenceCheckCache = 0;  // seconds
  std::string WhiteCidrs;           // comma-separated
  std::string BlackCidrs;           // comma-separated
};

// Which access-key body to build: a creation names the key, an update never does.
enum class KeyBody { kCreate, kUpdate };

// {"id": ..., "password": ..., "expiry": ..., "existence_check": {"url":
// ..., "cache_for_secs": ...}, "white_cidrs": [...], "black_cidrs": [...]}
// in this order, in MapToJson's layout: "id" only for kCreate, "expiry"
// always, the others where given. Every value is escaped as a JSON string.
std::string BuildAccessKeyJson(const AccessKeyFlags& flags, KeyBody body);

// The keys belong to the organisation org when it is not empty, else to the
// account's user (a refusal, logged, when there is none). The owner is named
// by the address only, never in a body. On success each operation prints
// "Ovento response: <status line>" and, except the delete, the answer
// re-indented; a refusal is the logged failure "<status line>. <server's
// message>".

// GET of the owner's keys.
Result<void> ShowAccessKeys(const config::OventoDetails& account, const std::string& org);
// GET of the key flags.Id.
Result<void> ShowAccessKey(const AccessKeyFlags& flags, const std::string& org);
// POST of a new key (201).
Result<void> CreateAccessKey(const AccessKeyFlags& flags, const std::string& org);
// PATCH of the key flags.Id.
Result<void> UpdateAccessKey(const AccessKeyFlags& flags, const std::string& org);
// DELETE of the key flags.Id.
Result<void> DeleteAccessKey(const AccessKeyFlags& flags, const std::string& org);

}  // namespace korvel::ovento::commands
