/*
 * Registers an instance by writing a small JSON object by hand and posting it. AddInstance makes
 * the client from the Wardline details and hands the outcome to Conclude with the accepted
 * statuses.
 */
#include "wardline/commands/svinstances/add.hpp"

#include <utility>
#include <vector>

#include "utils/cliutils/text.hpp"
#include "wardline/utils/wardlinehttp.hpp"

namespace korvel::wardline::svinstances {

std::string EncodeAddInstanceRequest(const std::string& name, const AddInstanceFlags& flags) {
  const StavoraInstanceDetails& sv = flags.StavoraInstanceDetails;
  // The table's order is the order in the body; pointers spare copying the values.
  const std::vector<std::pair<const char*, const std::string*>> members = {
      {"name", &name},
      {"url", &sv.Url},
      {"username", &sv.User},
      {"password", &sv.Password},
      {"location", &flags.Location},
      {"description", &flags.Description},
  };
  std::string body = "{";
  for (const auto& [key, value] : members) {
    if (value->empty()) continue;
    // A body longer than the opening brace already holds a member. With an empty name, "url" comes
    // first and gets no comma.
    if (body.size() > 1) body += ",";
    body += cliutils::QuoteJsonString(key) + ":" + cliutils::QuoteJsonString(*value);
  }
  return body + "}";
}

Result<void> AddInstance(const std::string& name, const AddInstanceFlags& flags) {
  const service::Client client = utils::WardlineClient(flags.WardlineDetails);
  return utils::Conclude(
      client, client.Post("api/v1/instances", EncodeAddInstanceRequest(name, flags)), {201, 204});
}

}  // namespace korvel::wardline::svinstances
