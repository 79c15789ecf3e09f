// ov upload: check the repository and the package, create the version when
// it is missing, choose the local files by pattern, and upload them into the
// version with worker threads.
#pragma once

#include <cstdint>
#include <string>

#include "ovento/utils/coordinates.hpp"
#include "ovento/utils/flags.hpp"
#include "platform/result.hpp"

namespace korvel::ovento::commands {

// Files uploaded and files that failed (refused, not attempted, or answered
// with another status than 200 or 201).
struct UploadCounts {
  int64_t Uploaded = 0;
  int64_t Failed = 0;
};

// Uploads the files that localPath selects into the version, under
// uploadPath. A failure before the workers start (a check, the version's
// creation, the collection) is returned; after them the totals are, with the
// failed files counted. Failures are reported where they arise.
Result<UploadCounts> Upload(const utils::VersionDetails& details, const std::string& localPath,
                            const std::string& uploadPath, utils::UploadFlags flags);

// "pool/<first component>/<first letter>/<package>/": where Debian files go
// when no target is given ("pool/<first component>/" without a package).
std::string getDebianDefaultPath(const std::string& deb, const std::string& packageName);

// The matrix parameters asked for, in their fixed order: ";publish=1",
// ";override=1", ";explode=1", then the three Debian coordinates.
std::string getMatrixParams(const utils::UploadFlags& flags);

}  // namespace korvel::ovento::commands
