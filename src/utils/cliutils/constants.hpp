// Fixed texts of the program shared by several commands.
#pragma once

#include <string_view>

namespace korvel::cliutils {

// The program's name, as help and the version line show it.
inline constexpr std::string_view kProgramName = "korvel";
// The program's version.
inline constexpr std::string_view kVersion = "1.5.0";
// Sent as "User-Agent" on every request.
inline constexpr std::string_view kUserAgent = "korvelcli/1.5.0";
// Address of the online documentation; every usage error that points users there uses it.
inline constexpr std::string_view kDocsUrl = "https://korvel.dev/docs";
// "You can read the documentation at " followed by the documentation address.
inline constexpr std::string_view kDocumentationHint =
    "You can read the documentation at https://korvel.dev/docs";

}  // namespace korvel::cliutils
