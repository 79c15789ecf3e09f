// How the wl commands talk to a Wardline server: its client and the reading
// of its error answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/http/reply.hpp"
#include "platform/result.hpp"
#include "service/client.hpp"
#include "utils/config/config.hpp"

namespace korvel::wardline::utils {

// One entry of the "errors" list of a Wardline error answer.
struct HttpResponse {
  std::string Message;
  std::string Type;
  std::vector<std::string> Details;
};

// The client of the Wardline server of details: basic authentication with
// its user and password, JSON content, at most 64 KiB of an answer kept, and
// refusals worded "<status line>. <messages>" with ReadWardlineHttpMessage.
service::Client WardlineClient(const config::WardlineDetails& details);

// The messages of the answer's "errors" list, member names in any letter
// case: "message detail detail, message ..." (entries without a message are
// skipped); the body itself, made printable and cut short, when it is no such
// answer or holds no message.
std::string ReadWardlineHttpMessage(std::string_view body);

// An accepted status of reply prints "Wardline response: <status line>";
// another is refused with the server's messages. A failed request was
// reported by the client.
Result<void> Conclude(const service::Client& client, const Result<http::Reply>& reply,
                      const std::vector<int>& accepted);

}  // namespace korvel::wardline::utils
