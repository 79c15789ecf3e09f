// What a request carries beyond its address (credentials, extra headers, the
// TLS setup and the exchange that performs it) and what one request brings
// back: the one answer type of every request.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/request.hpp"

namespace korvel::http {

// Performs one request into a sink. The libcurl exchange (CurlExchange) is
// the one used in production; tests may give an in-memory one.
class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual Outcome Perform(const Request& request, BodySink& sink, const Transport& transport) = 0;
};

// The exchange over libcurl (Perform).
Exchange& CurlExchange();

// Authentication, extra headers, transport and exchange of one request, and
// who hears of its retries.
struct ClientDetails {
  std::string User;
  std::string Password;
  std::string ApiKey;  // when set, replaces basic authentication
  std::map<std::string, std::string> Headers;
  std::shared_ptr<http::Transport> Transport;  // null means the default transport
  std::shared_ptr<http::Exchange> Exchange;    // null means CurlExchange()
  // Told, before each retry's wait, one line naming the request, the attempt
  // and the reason; unset: retries go untold.
  std::function<void(const std::string& line)> RetryNotice;

  // Copies the texts, the header map and the notice; shares the transport
  // and the exchange.
  ClientDetails Clone() const { return *this; }
};

// One answer: its status, headers and body (empty when the body went to a
// sink), the target of a redirect answer that was not followed, and why the
// body broke off after the head when it did (a reset, fewer bytes than its
// Content-Length, a stall).
struct Reply {
  int StatusCode = 0;
  // Code, space, reason phrase: "404 Not Found".
  std::string Status;
  // Header names as received; look them up with Header().
  HeaderList Headers;
  std::string Body;
  std::string RedirectUrl;
  // The address that gave this answer when followed redirects led to it;
  // empty when the address asked answered.
  std::string FinalUrl;
  std::optional<std::string> CutShort;
  // What broke the body off, with CutShort.
  Failure CutBy = Failure::kNone;

  // The value of the first header named name (letter case ignored), or empty.
  std::string Header(std::string_view name) const;
  // Whether a header named name (letter case ignored) arrived.
  bool HasHeader(std::string_view name) const;
};

}  // namespace korvel::http
