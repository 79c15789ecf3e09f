#include "transport/httputils.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/base64/base64.hpp"
#include "platform/http/transport.hpp"
#include "utils/cliutils/constants.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::transport {

namespace {

// Redirects followed in one call before it fails.
constexpr int kMaxRedirects = 10;

bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Sets name to value, replacing any header of that name set before.
void SetHeader(http::HeaderList& headers, const std::string& name, const std::string& value) {
  std::erase_if(headers,
                [&name](const auto& header) { return http::SameHeaderName(header.first, name); });
  headers.emplace_back(name, value);
}

// The method of the request that follows a redirect answer with code, or
// empty when method does not follow it: GET and HEAD follow 301, 302, 303
// and 307; POST follows 302 and 303 as a GET without a body. A PUT follows
// none: the GET that would follow stores nothing, and its 200 from a login
// or landing page would pass for a stored file.
std::string RedirectMethod(const std::string& method, int code) {
  if (method == "GET" || method == "HEAD") {
    if (code == 301 || code == 302 || code == 303 || code == 307) return method;
  } else if (method == "POST") {
    if (code == 302 || code == 303) return "GET";
  }
  return "";
}

// The whole number of seconds in the environment variable name, or fallback
// when it is unset or empty.
Result<long> SecondsFromEnvironment(const char* name, long fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  const std::optional<int64_t> seconds = strings::ParseInteger(value);
  if (!seconds || *seconds < 1)
    return Error(std::string(name) + " must be a whole number of seconds above 0, not \"" + value +
                 "\"");
  return static_cast<long>(*seconds);
}

// Sets the default time limits of every transport from the environment, once
// per process: KORVEL_CLI_CONNECT_TIMEOUT_SECONDS for setting up a connection
// and KORVEL_CLI_STALL_TIMEOUT_SECONDS for a transfer below the minimum speed;
// KORVEL_CLI_KEEP_ALIVE keeps connections for the next requests. The retry
// settings are checked here too, so a bad value fails before any request.
Result<void> ApplySettingsFromEnvironment() {
  static const Result<void> applied = []() -> Result<void> {
    http::Limits limits;
    Result<long> connect =
        SecondsFromEnvironment("KORVEL_CLI_CONNECT_TIMEOUT_SECONDS", limits.connectTimeoutSeconds);
    if (!connect) return connect.error();
    Result<long> stall =
        SecondsFromEnvironment("KORVEL_CLI_STALL_TIMEOUT_SECONDS", limits.stallSeconds);
    if (!stall) return stall.error();
    limits.connectTimeoutSeconds = *connect;
    limits.stallSeconds = *stall;
    http::SetDefaultLimits(limits);
    Result<bool> kept = cliutils::GetBoolEnvValue("KORVEL_CLI_KEEP_ALIVE", false);
    if (!kept) return kept.error();
    http::SetKeptConnections(*kept);
    if (Result<RetrySettings> retries = RetrySettingsFromEnvironment(); !retries)
      return retries.error();
    return Ok();
  }();
  return applied;
}

// Hands the final response's body to the caller's sink and drops the bodies
// of redirect answers that are followed or stopped at.
class RedirectAwareSink : public http::BodySink {
 public:
  RedirectAwareSink(http::BodySink& inner, const std::string& method)
      : inner_(inner), method_(method) {}
  bool Begin(const http::ResponseHead& head) override {
    if (!head.location.empty() && !RedirectMethod(method_, head.code).empty()) return false;
    return inner_.Begin(head);
  }
  bool Write(const char* data, size_t size) override { return inner_.Write(data, size); }
  bool Finish() override { return inner_.Finish(); }
  std::optional<std::string> Failure() const override { return inner_.Failure(); }
  bool Rewind() override { return inner_.Rewind(); }

 private:
  http::BodySink& inner_;
  const std::string& method_;
};

// Declines an answer whose status asks to try again, while a retry is left,
// so that its body never reaches the caller's sink.
class RetrySink : public http::BodySink {
 public:
  RetrySink(http::BodySink& inner, bool mayRetry) : inner_(inner), mayRetry_(mayRetry) {}
  bool Begin(const http::ResponseHead& head) override {
    if (mayRetry_ && RetryReason(http::Failure::kNone, head.code)) {
      declined_ = true;
      return false;
    }
    return inner_.Begin(head);
  }
  bool Write(const char* data, size_t size) override { return inner_.Write(data, size); }
  bool Finish() override { return inner_.Finish(); }
  std::optional<std::string> Failure() const override { return inner_.Failure(); }
  bool Rewind() override { return inner_.Rewind(); }
  // Whether the answer was declined for a retry.
  bool Declined() const { return declined_; }

 private:
  http::BodySink& inner_;
  bool mayRetry_;
  bool declined_ = false;
};

// "Connection: close" unless connections are kept.
http::HeaderList ConnectionHeaders() {
  if (http::KeptConnections()) return {};
  return {{"Connection", "close"}};
}

// Performs current, sending it again while the failure or the status asks for
// it and the budget leaves retries; gives the last outcome.
http::Outcome PerformRetried(const http::Request& current, http::BodySink& sink, bool idempotent,
                             http::Transport& transport, RetryBudget& budget) {
  const RetrySettings settings = RetrySettingsFromEnvironment().value();
  for (;;) {
    const bool mayRetry = idempotent && budget.used < settings.retries;
    RetrySink guard(sink, mayRetry);
    http::Outcome outcome = http::Perform(current, guard, transport);
    if (!mayRetry) return outcome;
    std::optional<std::string> reason;
    std::string retryAfter;
    if (guard.Declined()) {
      reason = RetryReason(http::Failure::kNone, outcome.head->code);
      retryAfter = outcome.head->Header("Retry-After");
    } else if (outcome.error && (!outcome.bodyFailed || sink.Rewind())) {
      reason = RetryReason(outcome.failure, 0);
    }
    if (!reason) return outcome;
    TakeRetry(budget, settings, current.method + " " + http::WithoutUserInfo(current.url), *reason,
              retryAfter);
  }
}

HttpResponse ToResponse(const http::ResponseHead& head) {
  HttpResponse response;
  response.StatusCode = head.code;
  response.Status = head.status;
  response.Headers = head.headers;
  return response;
}

// Reports err unless the caller expects failures unreported.
Error Report(Error err, bool report) { return report ? cliutils::CheckError(std::move(err)) : err; }

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  const std::string* value = http::FindHeader(Headers, name);
  return value ? *value : std::string();
}

bool HttpResponse::HasHeader(std::string_view name) const {
  return http::FindHeader(Headers, name) != nullptr;
}

Result<http::HeaderList> BuildRequestHeaders(const HttpClientDetails& details, AuthRule auth) {
  http::HeaderList headers = ConnectionHeaders();
  const bool basic = !details.User.empty() && !details.Password.empty();
  const std::string authorization =
      "Basic " + base64::Encode(details.User + ":" + details.Password);
  if (auth == AuthRule::Send) {
    if (!details.ApiKey.empty()) {
      SetHeader(headers, "X-Korvel-Sva-Api", details.ApiKey);
    } else if (basic) {
      SetHeader(headers, "Authorization", authorization);
    }
    SetHeader(headers, "User-Agent", std::string(cliutils::kUserAgent));
  }
  for (const auto& [name, value] : details.Headers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
          return IsTokenChar(static_cast<unsigned char>(c));
        }))
      return Error("invalid header field name \"" + name + "\"");
    // A line break in a value would smuggle further headers into the request.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return Error("invalid header field value for \"" + name + "\"");
    SetHeader(headers, name, value);
  }
  if (auth == AuthRule::Upload) {
    if (basic) SetHeader(headers, "Authorization", authorization);
    if (!details.ApiKey.empty()) SetHeader(headers, "X-Korvel-Sva-Api", details.ApiKey);
    SetHeader(headers, "User-Agent", std::string(cliutils::kUserAgent));
  }
  return headers;
}

HttpReply SendStreamed(const StreamedRequest& request, http::BodySink& sink,
                       const HttpClientDetails& details) {
  HttpReply reply;
  const bool report = request.followRedirect;
  http::Request current;
  current.method = request.method;
  current.url = http::EncodeRequestUrl(request.url);
  current.body = request.body;
  if (auto problem = http::CheckUrl(current.url)) {
    reply.error = cliutils::CheckError(
        Error("parse \"" + http::WithoutUserInfo(request.url) + "\": " + *problem));
    return reply;
  }
  if (Result<void> limits = ApplySettingsFromEnvironment(); !limits) {
    reply.error = cliutils::CheckError(limits.error());
    return reply;
  }
  Result<http::HeaderList> headers = BuildRequestHeaders(details, request.auth);
  if (!headers) {
    reply.error = cliutils::CheckError(headers.error());
    return reply;
  }
  current.headers = std::move(*headers);
  std::shared_ptr<http::Transport> transport =
      details.Transport ? details.Transport : http::DefaultTransport();
  RetryBudget ownBudget;
  RetryBudget& budget = request.retries != nullptr ? *request.retries : ownBudget;

  for (int redirects = 0;; ++redirects) {
    RedirectAwareSink guard(sink, current.method);
    const bool idempotent = MayRetry(current.method, request.idempotence);
    http::Outcome outcome = PerformRetried(current, guard, idempotent, *transport, budget);
    if (outcome.head) reply.response = ToResponse(*outcome.head);
    if (outcome.error) {
      if (outcome.bodyFailed) {
        reply.bodyError = Error(*outcome.error);
        reply.bodyFailure = outcome.failure;
        return reply;
      }
      reply.error = Report(Error::Transport(*outcome.error), report);
      return reply;
    }
    const http::ResponseHead& head = *outcome.head;
    if (head.location.empty()) return reply;
    reply.redirectUrl = head.location;
    std::string nextMethod = RedirectMethod(current.method, head.code);
    if (nextMethod.empty()) return reply;
    if (!request.followRedirect) {
      reply.error = Error::Redirect(head.code, head.location, "redirect");
      return reply;
    }
    if (redirects == kMaxRedirects) {
      reply.error =
          Report(Error::Transport(current.method + " \"" + http::WithoutUserInfo(current.url) +
                                  "\": stopped after 10 redirects"),
                 report);
      return reply;
    }
    if (auto problem = http::CheckUrl(head.location)) {
      reply.error =
          Report(Error::Transport("redirect to \"" + http::WithoutUserInfo(head.location) +
                                  "\": " + *problem),
                 report);
      return reply;
    }
    // The follow-up carries none of the first request's headers: no
    // credentials, API key, agent or extra headers reach the new address.
    if (nextMethod != current.method) current.body = http::BodySource{};
    current.method = nextMethod;
    current.url = head.location;
    current.headers = ConnectionHeaders();
    reply.response.reset();
    reply.redirectUrl.clear();
  }
}

HttpReply Send(std::string_view method, const std::string& url,
               const std::optional<std::string>& content, bool followRedirect,
               const HttpClientDetails& details, Idempotence idempotence) {
  StreamedRequest request;
  request.method = std::string(method);
  request.url = url;
  request.followRedirect = followRedirect;
  request.idempotence = idempotence;
  if (content) {
    request.body = http::BodySource::Text(*content);
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    // These announce an empty body with "Content-Length: 0".
    request.body = http::BodySource::Text("");
  }
  http::StringSink sink;
  HttpReply reply = SendStreamed(request, sink, details);
  if (reply.ok()) reply.body = std::move(sink.body);
  return reply;
}

HttpReply SendGet(const std::string& url, bool followRedirect, const HttpClientDetails& details) {
  return Send("GET", url, std::nullopt, followRedirect, details);
}

namespace {

// The wrappers that report a failure of Send once more.
HttpReply SendReported(std::string_view method, const std::string& url,
                       const std::optional<std::string>& content,
                       const HttpClientDetails& details) {
  HttpReply reply = Send(method, url, content, true, details);
  if (reply.error) cliutils::CheckError(*reply.error);
  return reply;
}

}  // namespace

HttpReply SendPost(const std::string& url, const std::optional<std::string>& content,
                   const HttpClientDetails& details) {
  return SendReported("POST", url, content, details);
}

HttpReply SendPatch(const std::string& url, const std::optional<std::string>& content,
                    const HttpClientDetails& details) {
  return SendReported("PATCH", url, content, details);
}

HttpReply SendPut(const std::string& url, const std::optional<std::string>& content,
                  const HttpClientDetails& details) {
  return SendReported("PUT", url, content, details);
}

HttpReply SendArtifactPut(const std::string& url, const std::optional<std::string>& content,
                          const HttpClientDetails& details) {
  HttpReply reply = Send("PUT", url, content, true, details, Idempotence::kIdempotent);
  if (reply.error) cliutils::CheckError(*reply.error);
  return reply;
}

HttpReply SendDelete(const std::string& url, const std::optional<std::string>& content,
                     const HttpClientDetails& details) {
  return SendReported("DELETE", url, content, details);
}

HttpReply SendHead(const std::string& url, const HttpClientDetails& details) {
  return SendReported("HEAD", url, std::nullopt, details);
}

}  // namespace korvel::transport
