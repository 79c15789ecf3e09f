// Reading JSON documents whose member names may come in any letter case.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace korvel::cliutils {

using Json = nlohmann::ordered_json;

// The member of object named key: the exact name when present, else the
// first whose name matches without regard to letter case; null when none or
// when object is no object.
const Json* FindMember(const Json& object, std::string_view key);

}  // namespace korvel::cliutils
