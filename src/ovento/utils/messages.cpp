#include "ovento/utils/messages.hpp"

#include <nlohmann/json.hpp>
#include <optional>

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

std::string Shown(std::string_view body) {
  if (body.size() <= kMaxShownBodyBytes) return std::string(body);
  return std::string(body.substr(0, kMaxShownBodyBytes)) + "... (" + std::to_string(body.size()) +
         " bytes in all)";
}

}  // namespace

std::string ReadOventoMessage(std::string_view body) {
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_discarded()) {
    if (std::optional<oventoResponse> response = AsOventoResponse(doc)) return response->Message;
  }
  return Shown(body);
}

}  // namespace korvel::ovento::utils
