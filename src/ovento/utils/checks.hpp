// The Ovento client of an account, and the existence checks of a
// repository, a package and a version (one HEAD request each).
#pragma once

#include "ovento/utils/coordinates.hpp"
#include "platform/result.hpp"
#include "service/client.hpp"
#include "transport/httputils.hpp"
#include "utils/config/config.hpp"

namespace korvel::ovento::utils {

// Basic authentication with the account's User and Key, no extra headers,
// the default transport; ApiUrl as base address, DownloadServerUrl as
// download address. Refusals read "Ovento response: <status line>".
service::Client OventoClient(const config::OventoDetails& details);

// The answer to HEAD on the item's address, unread; failures (an unusable
// coordinate, no answer) are logged and returned.
Result<transport::HttpResponse> HeadRepo(const VersionDetails& details,
                                         const service::Client& client);
Result<transport::HttpResponse> HeadPackage(const VersionDetails& details,
                                            const service::Client& client);
Result<transport::HttpResponse> HeadVersion(const VersionDetails& details,
                                            const service::Client& client);

// The checks with their answer read: 200 is true, 404 false; any other
// status is the logged failure "Ovento response: <status line>".
Result<bool> IsRepoExist(const VersionDetails& details, const service::Client& client);
Result<bool> IsPackageExist(const VersionDetails& details, const service::Client& client);
Result<bool> IsVersionExist(const VersionDetails& details, const service::Client& client);

}  // namespace korvel::ovento::utils
