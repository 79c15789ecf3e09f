// How the wl commands talk to a Wardline server: the request details and the
// reading of its error answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "transport/httputils.hpp"
#include "utils/config/config.hpp"

namespace korvel::wardline::utils {

// One entry of the "errors" list of a Wardline error answer.
struct HttpResponse {
  std::string Message;
  std::string Type;
  std::vector<std::string> Details;
};

// Basic authentication with the Wardline user and password, JSON content.
transport::HttpClientDetails WardlineClientDetails(const config::WardlineDetails& details);

// The messages of the answer's "errors" list, member names in any letter
// case: "message detail detail, message ..." (entries without a message are
// skipped); the body itself, made printable and cut short, when it is no such
// answer or holds no message.
std::string ReadWardlineHttpMessage(std::string_view body);

// Sends method to url (a redirect followed only where the request layer follows
// one for method). An accepted status prints
// "Wardline response: " and the status; a failure to send, or another status
// (with the server's messages, read from the first 64 KiB of its body), is
// reported and returned.
Result<void> SendToWardline(std::string_view method, const std::string& url,
                            const std::optional<std::string>& body,
                            const config::WardlineDetails& details,
                            const std::vector<int>& accepted);

}  // namespace korvel::wardline::utils
