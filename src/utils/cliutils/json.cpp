/*
 * Searches in one linear pass and returns a pointer into the caller's document, valid only while
 * that member stays in place.
 */
#include "utils/cliutils/json.hpp"

#include "utils/strings/strings.hpp"

namespace korvel::cliutils {

const Json* FindMember(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const Json* folded = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it.key() == key) return &it.value();
    // The scan goes on for an exact name: key "id" in {"ID":1,"id":2} gives 2.
    if (folded == nullptr && strings::EqualsIgnoreCase(it.key(), key)) folded = &it.value();
  }
  return folded;
}

}  // namespace korvel::cliutils
