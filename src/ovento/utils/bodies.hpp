// The JSON bodies that create or update a package or a version. Members
// with empty values are left out; the whole body is empty when all are.
#pragma once

#include <string>

#include "ovento/utils/flags.hpp"

namespace korvel::ovento::utils {

std::string CreatePackageJson(const std::string& packageName, const PackageFlags& flags);
std::string CreateVersionJson(const std::string& versionName, const VersionFlags& flags);

}  // namespace korvel::ovento::utils
