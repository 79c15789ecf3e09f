// The one request layer for every REST call: authentication, agent header,
// "Connection: close" (unless connections are kept), extra headers,
// redirects in our own loop, retries of what may be sent again. Nothing here
// is logged: every failure comes back as a value, and service::Client
// reports it (and hears of each retry through the details' RetryNotice).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/reply.hpp"
#include "platform/http/request.hpp"
#include "platform/result.hpp"
#include "transport/retry.hpp"

namespace korvel::transport {

// How a request is authenticated.
enum class AuthRule {
  // The API key header when ApiKey is set, else basic when User and Password are set.
  Send,
  // Basic whenever User and Password are set, plus the API key header when
  // ApiKey is set; extra headers first, so these replace same-named ones.
  Upload,
};

// A request whose body is streamed and whose answer goes to a sink.
struct StreamedRequest {
  std::string method;
  std::string url;
  http::BodySource body = {};
  bool followRedirect = true;
  AuthRule auth = AuthRule::Send;
  Idempotence idempotence = Idempotence::kByMethod;
  // The retries used so far, shared with the requests that continue this
  // one; null: this request's own.
  RetryBudget* retries = nullptr;
  // Headers that name the bytes wanted (Range, If-Range): sent last, and
  // also to the target of a followed redirect, since they say nothing of
  // who asks.
  http::HeaderList rangeHeaders{};
};

// details without what identifies the sender (credentials, API key, extra
// headers), for the target of a redirect, which is another server's address:
// the transport, the exchange and the retry notice stay.
http::ClientDetails WithoutCredentials(const http::ClientDetails& details);

// A request of method to url with content as its body: absent means no
// body, except that POST, PUT and PATCH announce an empty one with
// "Content-Length: 0". content must outlive the request.
StreamedRequest MakeRequest(std::string_view method, const std::string& url,
                            const std::optional<std::string>& content, bool followRedirect,
                            Idempotence idempotence = Idempotence::kByMethod);

// Send's machinery with a streamed body and the response body delivered to
// sink (only the final response's body: redirect bodies are dropped); the
// reply's Body stays empty. A redirect that is not followed (by choice or by
// the method's rule) is an answer: its status and RedirectUrl. A body that
// broke off after the head is an answer too, with CutShort set. Failures
// (no usable answer, an unusable address or header) are returned unreported.
Result<http::Reply> SendStreamed(const StreamedRequest& request, http::BodySink& sink,
                                 const http::ClientDetails& details);

// The headers a request built from details carries, in order.
Result<http::HeaderList> BuildRequestHeaders(const http::ClientDetails& details, AuthRule auth);

// Sends one request and reads the whole answer into the
// reply's Body: a 2xx one up to ioutils::kHeldAnswerCap (a larger one fails
// the request), any other up to ioutils::kErrorBodyCap, the rest left
// unread. content absent means no body.
Result<http::Reply> Send(std::string_view method, const std::string& url,
                         const std::optional<std::string>& content, bool followRedirect,
                         const http::ClientDetails& details,
                         Idempotence idempotence = Idempotence::kByMethod);

// Whether requests keep their connections for the next ones
// (KORVEL_CLI_KEEP_ALIVE); false while a setting of the environment is
// unusable, which every request then fails on.
bool KeepsConnections();

// Whether the settings of the environment that every request takes (time
// limits, kept connections, retries, resumption) are usable; the failure,
// not reported, names the first that is not.
Result<void> CheckSettings();

// Send of a GET without a body.
Result<http::Reply> SendGet(const std::string& url, bool followRedirect,
                            const http::ClientDetails& details);

}  // namespace korvel::transport
