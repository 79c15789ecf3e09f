// Showing, creating, updating and deleting an Ovento package, one request each.
#pragma once

#include "ovento/utils/coordinates.hpp"
#include "ovento/utils/flags.hpp"
#include "platform/http/reply.hpp"
#include "platform/result.hpp"
#include "utils/config/config.hpp"

namespace korvel::ovento::commands {

// GET of the package; its answer printed re-indented.
Result<void> ShowPackage(const utils::VersionDetails& details, config::OventoDetails account);

// POST of a new package. Never fails on the status (an existing package's
// 409 is shown like a success); only a request that got no answer fails.
Result<void> CreatePackage(const utils::VersionDetails& details, utils::PackageFlags flags);

// PATCH of the package with the options' members.
Result<void> UpdatePackage(const utils::VersionDetails& details, utils::PackageFlags flags);

// DELETE of the package; nothing printed on success.
Result<void> DeletePackage(const utils::VersionDetails& details, config::OventoDetails account);

}  // namespace korvel::ovento::commands
