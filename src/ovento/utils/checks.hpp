// The Ovento client of an account, and the existence checks of a
// repository, a package and a version (one HEAD request each).
#pragma once

#include "ovento/utils/coordinates.hpp"
#include "platform/http/reply.hpp"
#include "platform/result.hpp"
#include "service/client.hpp"
#include "utils/config/config.hpp"

namespace korvel::ovento::utils {

// Basic authentication with the account's User and Key, no extra headers,
// the default transport; ApiUrl as base address, DownloadServerUrl as
// download address. Refusals read "Ovento response: <status line>", or
// "<status line>. <message>" with the message ReadOventoMessage finds.
service::Client OventoClient(const config::OventoDetails& details);

// The answer to HEAD on the item's address, unread; failures (an unusable
// coordinate, no answer) are logged and returned.
Result<http::Reply> HeadRepo(const VersionDetails& details, const service::Client& client);
Result<http::Reply> HeadPackage(const VersionDetails& details, const service::Client& client);
Result<http::Reply> HeadVersion(const VersionDetails& details, const service::Client& client);

// The checks with their answer read: 200 is true, 404 false; any other
// status is the logged failure "Ovento response: <status line>".
Result<bool> IsRepoExist(const VersionDetails& details, const service::Client& client);
Result<bool> IsPackageExist(const VersionDetails& details, const service::Client& client);
Result<bool> IsVersionExist(const VersionDetails& details, const service::Client& client);

}  // namespace korvel::ovento::utils
