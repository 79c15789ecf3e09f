#include "wardline/commands/svinstances/remove.hpp"

#include "platform/http/request.hpp"
#include "wardline/utils/wardlinehttp.hpp"

namespace korvel::wardline::svinstances {

bool IsUsableInstanceName(const std::string& name) {
  return !name.empty() && name != "." && name != "..";
}

Result<void> Remove(const std::string& name, const RemoveFlags& flags) {
  return utils::SendToWardline(
      "DELETE", flags.WardlineDetails.Url + "api/v1/instances/" + http::EscapePathSegment(name),
      std::nullopt, flags.WardlineDetails, {204});
}

}  // namespace korvel::wardline::svinstances
