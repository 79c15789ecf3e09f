// The options records of the ov commands, built from the parsed command
// line. Each runs its option checks first (a wrong value ends the process
// with its message, before anything is sent), then resolves the account,
// which the record holds.
#pragma once

#include <string>

#include "ovento/commands/accesskeys.hpp"
#include "ovento/commands/entitlements.hpp"
#include "ovento/commands/signing.hpp"
#include "ovento/utils/flags.hpp"
#include "platform/cli/cli.hpp"
#include "utils/config/config.hpp"

namespace korvel::ovento {

// --pub-dn and --pub-stats checked; the licenses are --licenses or the
// stored default ones.
utils::PackageFlags createPackageFlags(const cli::Context& c);
// --github-tag-rel-notes checked.
utils::VersionFlags createVersionFlags(const cli::Context& c);
// --valid-for checked as a whole number, kept as typed.
commands::UrlSigningFlags createUrlSigningFlags(const cli::Context& c);

// --deb checked as distribution/component/architecture.
utils::UploadFlags createUploadFlags(const cli::Context& c);
// --flat, then --threads, --min-split and --split-count checked.
utils::DownloadFlags createDownloadFlags(const cli::Context& c);

// The entitlement records: --id is required to show, update and delete
// ("Please add the --id option"), --access to create and update ("Please
// add the --access option"), --id checked first.
commands::entitlements::EntitlementFlags createEntitlementFlagsForShowAndDelete(
    const cli::Context& c);
commands::entitlements::EntitlementFlags createEntitlementFlagsForCreate(const cli::Context& c);
commands::entitlements::EntitlementFlags createEntitlementFlagsForUpdate(const cli::Context& c);

// The access-key records of the key named key: only its id to show and
// delete; to create and update also the options, --ex-check-cache checked as
// a whole number (0 when empty).
commands::AccessKeyFlags createAccessKeyFlagsForShowAndDelete(const cli::Context& c,
                                                              const std::string& key);
commands::AccessKeyFlags createAccessKeyFlagsForCreateAndUpdate(const cli::Context& c,
                                                                const std::string& key);

// The account of a command without an options record, stored details included.
config::OventoDetails getOventoDetails(const cli::Context& c);

// The option's text lower-cased, which must be empty, "true" or "false";
// other text ends the process with "The --<name> option should have a
// boolean value.".
std::string getBoolTextFlag(const cli::Context& c, const std::string& name);

}  // namespace korvel::ovento
