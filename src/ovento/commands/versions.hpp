// Showing, creating, updating, deleting and publishing an Ovento version,
// one request each.
#pragma once

#include "ovento/utils/coordinates.hpp"
#include "ovento/utils/flags.hpp"
#include "platform/http/reply.hpp"
#include "platform/result.hpp"
#include "utils/config/config.hpp"

namespace korvel::ovento::commands {

// GET of the version, or of the newest one ("_latest", written into
// details) when details names none; the answer printed re-indented.
Result<void> ShowVersion(utils::VersionDetails& details, config::OventoDetails account);

// POST of a new version with the options' members; 201 is success.
Result<void> CreateVersion(const utils::VersionDetails& details, utils::VersionFlags flags);

// The creation request alone, with a body naming only the version: the
// answer as it came, whatever its status.
Result<http::Reply> DoCreateVersion(const utils::VersionDetails& details,
                                    config::OventoDetails account);

// PATCH of the version with the options' members.
Result<void> UpdateVersion(const utils::VersionDetails& details, utils::VersionFlags flags);

// DELETE of the version; nothing printed on success.
Result<void> DeleteVersion(const utils::VersionDetails& details, config::OventoDetails account);

// POST of the version's publish request, without a body.
Result<void> PublishVersion(const utils::VersionDetails& details, config::OventoDetails account);

}  // namespace korvel::ovento::commands
