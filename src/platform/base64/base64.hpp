// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#pragma once

#include <string>
#include <string_view>

namespace korvel::base64 {

// data in base64; the empty input gives the empty text.
std::string Encode(std::string_view data);

}  // namespace korvel::base64
