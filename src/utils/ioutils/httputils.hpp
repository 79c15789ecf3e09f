// The one request layer for every REST call: authentication, agent header,
// "Connection: close", extra headers, redirects in our own loop.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"

namespace korvel::http {
class Transport;
}

namespace korvel::ioutils {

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
  std::vector<std::pair<std::string, std::string>> Headers;

  // The value of the first header named name (letter case ignored), or empty.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// The outcome of Send: the response (which may be present even with an
// error, for example the redirect response when redirects are not followed),
// the whole body, the redirect target, and the failure.
struct HttpReply {
  std::optional<HttpResponse> response;
  std::string body;
  std::string redirectUrl;
  std::optional<Error> error;

  bool ok() const { return !error.has_value(); }
};

// Sends one request on a new connection. content absent means no body.
HttpReply Send(std::string_view method, const std::string& url,
               const std::optional<std::string>& content, bool followRedirect,
               const HttpClientDetails& details);

HttpReply SendGet(const std::string& url, bool followRedirect, const HttpClientDetails& details);
// The wrappers below report a failure of Send once more.
HttpReply SendPost(const std::string& url, const std::optional<std::string>& content,
                   const HttpClientDetails& details);
HttpReply SendPatch(const std::string& url, const std::optional<std::string>& content,
                    const HttpClientDetails& details);
HttpReply SendPut(const std::string& url, const std::optional<std::string>& content,
                  const HttpClientDetails& details);
HttpReply SendDelete(const std::string& url, const std::optional<std::string>& content,
                     const HttpClientDetails& details);
HttpReply SendHead(const std::string& url, const HttpClientDetails& details);

}  // namespace korvel::ioutils
