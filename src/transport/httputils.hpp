// The one request layer for every REST call: authentication, agent header,
// "Connection: close", extra headers, redirects in our own loop.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/request.hpp"
#include "platform/result.hpp"
#include "transport/retry.hpp"

namespace korvel::http {
class Transport;
}

namespace korvel::transport {

// Authentication, extra headers and transport of one request.
struct HttpClientDetails {
  std::string User;
  std::string Password;
  std::string ApiKey;  // when set, replaces basic authentication
  std::map<std::string, std::string> Headers;
  std::shared_ptr<http::Transport> Transport;  // null means the default transport

  // Copies the texts and the header map; shares the transport.
  HttpClientDetails Clone() const { return *this; }
};

// What a server answered.
struct HttpResponse {
  int StatusCode = 0;
  // Code, space, reason phrase: "404 Not Found".
  std::string Status;
  // Header names as received; look them up with Header().
  http::HeaderList Headers;

  // The value of the first header named name (letter case ignored), or empty.
  std::string Header(std::string_view name) const;
  // Whether a header named name (letter case ignored) arrived.
  bool HasHeader(std::string_view name) const;
};

// The outcome of Send: the response (which may be present even with an
// error, for example the redirect response when redirects are not followed),
// the whole body, the target of a redirect answer that was not followed (by
// choice or by the method's rule), and the failure.
struct HttpReply {
  std::optional<HttpResponse> response;
  std::string body;
  std::string redirectUrl;
  std::optional<Error> error;
  // Set when the body broke off after the head arrived (a reset, fewer
  // bytes than its Content-Length, a stall). Send keeps what arrived and
  // does not count this as a failure; downloads do.
  std::optional<Error> bodyError;
  // What broke the body, with bodyError.
  http::Failure bodyFailure = http::Failure::kNone;

  bool ok() const { return !error.has_value(); }
};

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
  http::BodySource body;
  bool followRedirect = true;
  AuthRule auth = AuthRule::Send;
  Idempotence idempotence = Idempotence::kByMethod;
  // The retries used so far, shared with the requests that continue this
  // one; null: this request's own.
  RetryBudget* retries = nullptr;
};

// Send's machinery with a streamed body and the response body delivered to
// sink (only the final response's body: redirect bodies are dropped).
// reply.body stays empty. Failures are reported as Send reports them.
HttpReply SendStreamed(const StreamedRequest& request, http::BodySink& sink,
                       const HttpClientDetails& details);

// The headers a request built from details carries, in order.
Result<http::HeaderList> BuildRequestHeaders(const HttpClientDetails& details, AuthRule auth);

// Sends one request. content absent means no body.
HttpReply Send(std::string_view method, const std::string& url,
               const std::optional<std::string>& content, bool followRedirect,
               const HttpClientDetails& details, Idempotence idempotence = Idempotence::kByMethod);

// Send of a GET without a body; the whole answer is read.
HttpReply SendGet(const std::string& url, bool followRedirect, const HttpClientDetails& details);
// Send of a POST, following redirects; a failure is reported once more.
HttpReply SendPost(const std::string& url, const std::optional<std::string>& content,
                   const HttpClientDetails& details);
// Send of a PATCH (never redirected); a failure is reported once more.
HttpReply SendPatch(const std::string& url, const std::optional<std::string>& content,
                    const HttpClientDetails& details);
// Send of a PUT, following redirects; a failure is reported once more.
HttpReply SendPut(const std::string& url, const std::optional<std::string>& content,
                  const HttpClientDetails& details);
// SendPut of an artifact (its checksum deploy): storing it twice stores it
// once, so it is retried like a GET.
HttpReply SendArtifactPut(const std::string& url, const std::optional<std::string>& content,
                          const HttpClientDetails& details);
// Send of a DELETE (never redirected); a failure is reported once more.
HttpReply SendDelete(const std::string& url, const std::optional<std::string>& content,
                     const HttpClientDetails& details);
// Send of a HEAD, following redirects; a failure is reported once more.
HttpReply SendHead(const std::string& url, const HttpClientDetails& details);

}  // namespace korvel::transport
