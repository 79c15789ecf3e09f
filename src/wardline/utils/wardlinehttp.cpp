#include "wardline/utils/wardlinehttp.hpp"

#include <algorithm>
#include <optional>

#include "utils/cliutils/json.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::wardline::utils {

namespace {

using cliutils::FindMember;
using cliutils::Json;

// How much of a body that is no error answer a message quotes.
constexpr size_t kBodyExcerpt = 1024;

// A text member; absent reads as empty. Nothing when it is there but no text.
std::optional<std::string> TextMember(const Json& entry, std::string_view key) {
  const Json* value = FindMember(entry, key);
  if (value == nullptr || value->is_null()) return std::string();
  if (!value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<HttpResponse> DecodeEntry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  HttpResponse response;
  std::optional<std::string> message = TextMember(entry, "message");
  std::optional<std::string> type = TextMember(entry, "type");
  if (!message || !type) return std::nullopt;
  response.Message = std::move(*message);
  response.Type = std::move(*type);
  const Json* details = FindMember(entry, "details");
  if (details != nullptr && !details->is_null()) {
    if (!details->is_array()) return std::nullopt;
    for (const Json& detail : *details) {
      if (!detail.is_string()) return std::nullopt;
      response.Details.push_back(detail.get<std::string>());
    }
  }
  return response;
}

// The "errors" list of body; nothing when body is no such answer.
std::optional<std::vector<HttpResponse>> DecodeErrors(std::string_view body) {
  Json root = Json::parse(body, nullptr, false);
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  std::vector<HttpResponse> entries;
  const Json* errors = FindMember(root, "errors");
  if (errors == nullptr || errors->is_null()) return entries;
  if (!errors->is_array()) return std::nullopt;
  for (const Json& entry : *errors) {
    std::optional<HttpResponse> decoded = DecodeEntry(entry);
    if (!decoded) return std::nullopt;
    entries.push_back(std::move(*decoded));
  }
  return entries;
}

std::string BodyAsText(std::string_view body) {
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  return cliutils::Printable(body, kBodyExcerpt);
}

}  // namespace

service::Client WardlineClient(const config::WardlineDetails& details) {
  service::Profile profile;
  profile.Name = "Wardline";
  profile.BaseUrl = details.Url;
  profile.Access.User = details.User;
  profile.Access.Password = details.Password;
  profile.Access.Headers["Content-Type"] = "application/json";
  profile.ReadMessage = [](std::string_view body) -> std::optional<std::string> {
    std::string message = ReadWardlineHttpMessage(body);
    if (message.empty()) return std::nullopt;
    return message;
  };
  profile.BodyLimit = size_t{64} * 1024;
  return service::Client(std::move(profile));
}

std::string ReadWardlineHttpMessage(std::string_view body) {
  std::optional<std::vector<HttpResponse>> errors = DecodeErrors(body);
  if (!errors) return BodyAsText(body);
  std::string out;
  for (const HttpResponse& entry : *errors) {
    if (entry.Message.empty()) continue;
    if (!out.empty()) out += ", ";
    out += cliutils::WithoutControls(entry.Message);
    for (const std::string& detail : entry.Details) out += " " + cliutils::WithoutControls(detail);
  }
  return out.empty() ? BodyAsText(body) : out;
}

Result<void> Conclude(const service::Client& client, const Result<http::Reply>& reply,
                      const std::vector<int>& accepted) {
  if (!reply) return reply.error();
  if (std::find(accepted.begin(), accepted.end(), reply->StatusCode) == accepted.end())
    return client.Refuse(*reply);
  client.PrintResponse(*reply);
  return Ok();
}

}  // namespace korvel::wardline::utils
