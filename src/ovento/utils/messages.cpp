#include "ovento/utils/messages.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "utils/cliutils/text.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::ovento::utils {

namespace {

// The message of a parsed error object; nothing when doc has not that shape.
std::optional<oventoResponse> AsOventoResponse(const nlohmann::json& doc) {
  if (!doc.is_object()) return std::nullopt;
  const nlohmann::json* found = nullptr;
  if (auto exact = doc.find("message"); exact != doc.end()) {
    found = &*exact;
  } else {
    for (auto it = doc.begin(); it != doc.end() && !found; ++it) {
      if (strings::EqualsIgnoreCase(it.key(), "message")) found = &it.value();
    }
  }
  if (!found) return oventoResponse{};
  if (!found->is_string()) return std::nullopt;
  return oventoResponse{found->get<std::string>()};
}

// The body as a message, without its closing line ends.
std::string Shown(std::string_view body) {
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  return cliutils::ServerText(body);
}

}  // namespace

std::string ReadOventoMessage(std::string_view body) {
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_discarded()) {
    if (std::optional<oventoResponse> response = AsOventoResponse(doc)) {
      return cliutils::ServerText(response->Message);
    }
  }
  return Shown(body);
}

}  // namespace korvel::ovento::utils
