// wl sv-instances remove: removing a registered Stavora instance.
#pragma once

#include <string>

#include "platform/result.hpp"
#include "utils/config/config.hpp"

namespace korvel::wardline::svinstances {

// Options of remove.
struct RemoveFlags {
  config::WardlineDetails WardlineDetails;
};

// DELETEs "<Wardline URL>api/v1/instances/<name>" with the name
// percent-encoded as one path segment; 204 counts as success.
Result<void> Remove(const std::string& name, const RemoveFlags& flags);

}  // namespace korvel::wardline::svinstances
