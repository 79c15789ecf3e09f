/*
 * Sends one DELETE for the instance, with 204 as the accepted status; escaping keeps a "/" in the
 * name from splitting the path.
 */
#include "wardline/commands/svinstances/remove.hpp"

#include "platform/http/request.hpp"
#include "wardline/utils/wardlinehttp.hpp"

namespace korvel::wardline::svinstances {

Result<void> Remove(const std::string& name, const RemoveFlags& flags) {
  const service::Client client = utils::WardlineClient(flags.WardlineDetails);
  return utils::Conclude(client, client.Delete("api/v1/instances/" + http::EscapePathSegment(name)),
                         {204});
}

}  // namespace korvel::wardline::svinstances
