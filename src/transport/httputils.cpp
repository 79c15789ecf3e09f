#include "transport/httputils.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/base64/base64.hpp"
#include "platform/http/transport.hpp"
#include "transport/resume.hpp"
#include "utils/cliutils/constants.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/ioutils/answers.hpp"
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

// The longest limit taken: one day. The transfer library counts the limits
// in milliseconds, so much larger ones overflow there and fail every transfer.
constexpr int64_t kMaxLimitSeconds = 86400;

// The whole number of seconds in the environment variable name, or fallback
// when it is unset or empty.
Result<long> SecondsFromEnvironment(const char* name, long fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  const std::optional<int64_t> seconds = strings::ParseInteger(value);
  if (!seconds || *seconds < 1 || *seconds > kMaxLimitSeconds) {
    return Error(std::string(name) + " must be a whole number of seconds from 1 to " +
                 std::to_string(kMaxLimitSeconds) + " (one day), not \"" + value + "\"");
  }
  return static_cast<long>(*seconds);
}

// Sets the default time limits of every transport from the environment, once
// per process: KORVEL_CLI_CONNECT_TIMEOUT_SECONDS for setting up a connection
// and KORVEL_CLI_STALL_TIMEOUT_SECONDS for a transfer below the minimum speed;
// KORVEL_CLI_KEEP_ALIVE keeps connections for the next requests. The retry
// and resumption settings are checked here too, so a bad value fails before
// any request.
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
    // Not reported here: the client reports the failed request.
    KORVEL_TRY_ASSIGN(kept, cliutils::ReadBoolEnvValue("KORVEL_CLI_KEEP_ALIVE", false));
    http::SetKeptConnections(*kept);
    KORVEL_TRY(RetrySettingsFromEnvironment());
    KORVEL_TRY(ResumeRequested());
    return Ok();
  }();
  return applied;
}

// Passes everything on to another sink; a sink that only decides which
// answers to take overrides Begin.
class ForwardingSink : public http::BodySink {
 public:
  explicit ForwardingSink(http::BodySink& inner) : inner_(inner) {}
  bool Begin(const http::ResponseHead& head) override { return inner_.Begin(head); }
  bool Write(const char* data, size_t size) override { return inner_.Write(data, size); }
  bool Finish() override { return inner_.Finish(); }
  std::optional<std::string> Failure() const override { return inner_.Failure(); }
  bool Satisfied() const override { return inner_.Satisfied(); }
  bool Rewind() override { return inner_.Rewind(); }

 private:
  http::BodySink& inner_;
};

// Hands the final response's body to the caller's sink and drops the bodies
// of redirect answers that are followed or stopped at.
class RedirectAwareSink : public ForwardingSink {
 public:
  RedirectAwareSink(http::BodySink& inner, const std::string& method)
      : ForwardingSink(inner), method_(method) {}
  bool Begin(const http::ResponseHead& head) override {
    if (!head.location.empty() && !RedirectMethod(method_, head.code).empty()) return false;
    return ForwardingSink::Begin(head);
  }

 private:
  const std::string& method_;
};

// Declines an answer whose status asks to try again, while a retry is left,
// so that its body never reaches the caller's sink.
class RetrySink : public ForwardingSink {
 public:
  RetrySink(http::BodySink& inner, bool mayRetry) : ForwardingSink(inner), mayRetry_(mayRetry) {}
  bool Begin(const http::ResponseHead& head) override {
    if (mayRetry_ && RetryReason(http::Failure::kNone, head.code)) {
      declined_ = true;
      return false;
    }
    return ForwardingSink::Begin(head);
  }
  // Whether the answer was declined for a retry.
  bool Declined() const { return declined_; }

 private:
  bool mayRetry_;
  bool declined_ = false;
};

// "Connection: close" unless connections are kept.
http::HeaderList ConnectionHeaders() {
  if (http::KeptConnections()) return {};
  return {{"Connection", "close"}};
}

// The request as a retry line names it: its method and address, and the
// range it asks for, so that the ranges of one download read apart.
std::string Shown(const http::Request& current) {
  std::string shown = current.method + " " + http::WithoutUserInfo(current.url);
  if (const std::string* range = http::FindHeader(current.headers, "Range"))
    shown += " (Range " + *range + ")";
  return shown;
}

// Performs current through exchange, sending it again while the failure or
// the status asks for it and the budget leaves retries; gives the last
// outcome. A body that broke off is sent again only into a sink that can
// take back what it took; a sink that ended the transfer because it had
// what it wanted (Satisfied) ended it without a failure, so that is no cut.
http::Outcome PerformRetried(const http::Request& current, http::BodySink& sink, bool idempotent,
                             http::Exchange& exchange, const http::ClientDetails& details,
                             RetryBudget& budget) {
  const RetrySettings settings = RetrySettingsFromEnvironment().value();
  const std::shared_ptr<http::Transport> transport =
      details.Transport ? details.Transport : http::DefaultTransport();
  for (;;) {
    const bool mayRetry = idempotent && budget.used < settings.retries;
    RetrySink guard(sink, mayRetry);
    http::Outcome outcome = exchange.Perform(current, guard, *transport);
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
    // The body is read again from its start: what this attempt read is not done.
    if (current.body.onRead != nullptr) current.body.onRead(-outcome.bodyRead);
    TakeRetry(budget, settings, Shown(current), *reason, retryAfter, details.RetryNotice);
  }
}

// The reply of a head, without a body yet.
http::Reply ToReply(const http::ResponseHead& head) {
  http::Reply reply;
  reply.StatusCode = head.code;
  reply.Status = head.status;
  reply.Headers = head.headers;
  return reply;
}

}  // namespace

Result<http::HeaderList> BuildRequestHeaders(const http::ClientDetails& details, AuthRule auth) {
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

Result<http::Reply> SendStreamed(const StreamedRequest& request, http::BodySink& sink,
                                 const http::ClientDetails& details) {
  http::Request current;
  current.method = request.method;
  current.url = http::EncodeRequestUrl(request.url);
  current.body = request.body;
  if (auto problem = http::CheckUrl(current.url))
    return Error("parse \"" + http::WithoutUserInfo(request.url) + "\": " + *problem);
  KORVEL_TRY(ApplySettingsFromEnvironment());
  KORVEL_TRY_ASSIGN(headers, BuildRequestHeaders(details, request.auth));
  current.headers = std::move(*headers);
  current.headers.insert(current.headers.end(), request.rangeHeaders.begin(),
                         request.rangeHeaders.end());
  http::Exchange& exchange = details.Exchange ? *details.Exchange : http::CurlExchange();
  RetryBudget ownBudget;
  RetryBudget& budget = request.retries != nullptr ? *request.retries : ownBudget;

  for (int redirects = 0;; ++redirects) {
    RedirectAwareSink guard(sink, current.method);
    const bool idempotent = MayRetry(current.method, request.idempotence);
    http::Outcome outcome = PerformRetried(current, guard, idempotent, exchange, details, budget);
    if (outcome.error && !(outcome.head && outcome.bodyFailed))
      return Error::Transport(*outcome.error);
    http::Reply reply = ToReply(*outcome.head);
    if (redirects > 0) reply.FinalUrl = current.url;
    if (outcome.error) {
      reply.CutShort = *outcome.error;
      reply.CutBy = outcome.failure;
      return reply;
    }
    const http::ResponseHead& head = *outcome.head;
    if (head.location.empty()) return reply;
    reply.RedirectUrl = head.location;
    std::string nextMethod = RedirectMethod(current.method, head.code);
    if (nextMethod.empty() || !request.followRedirect) return reply;
    if (redirects == kMaxRedirects)
      return Error::Transport(current.method + " \"" + http::WithoutUserInfo(current.url) +
                              "\": stopped after 10 redirects");
    if (auto problem = http::CheckUrl(head.location))
      return Error::Transport("redirect to \"" + http::WithoutUserInfo(head.location) +
                              "\": " + *problem);
    // The follow-up carries none of the first request's headers: no
    // credentials, API key, agent or extra headers reach the new address.
    if (nextMethod != current.method) current.body = http::BodySource{};
    current.method = nextMethod;
    current.url = head.location;
    current.headers = ConnectionHeaders();
    current.headers.insert(current.headers.end(), request.rangeHeaders.begin(),
                           request.rangeHeaders.end());
  }
}

http::ClientDetails WithoutCredentials(const http::ClientDetails& details) {
  http::ClientDetails anonymous;
  anonymous.Transport = details.Transport;
  anonymous.Exchange = details.Exchange;
  anonymous.RetryNotice = details.RetryNotice;
  return anonymous;
}

StreamedRequest MakeRequest(std::string_view method, const std::string& url,
                            const std::optional<std::string>& content, bool followRedirect,
                            Idempotence idempotence) {
  StreamedRequest request;
  request.method = std::string(method);
  request.url = url;
  request.followRedirect = followRedirect;
  request.idempotence = idempotence;
  if (content) {
    request.body = http::BodySource::Text(*content);
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    request.body = http::BodySource::Text("");
  }
  return request;
}

Result<http::Reply> Send(std::string_view method, const std::string& url,
                         const std::optional<std::string>& content, bool followRedirect,
                         const http::ClientDetails& details, Idempotence idempotence) {
  ioutils::HeldAnswerSink sink;
  Result<http::Reply> reply =
      SendStreamed(MakeRequest(method, url, content, followRedirect, idempotence), sink, details);
  if (sink.TooLarge()) {
    return Error::Transport(std::string(method) + " \"" + http::WithoutUserInfo(url) +
                            "\": " + *sink.Failure());
  }
  if (reply) reply->Body = std::move(sink.body);
  return reply;
}

bool KeepsConnections() { return ApplySettingsFromEnvironment() && http::KeptConnections(); }

Result<void> CheckSettings() { return ApplySettingsFromEnvironment(); }

Result<http::Reply> SendGet(const std::string& url, bool followRedirect,
                            const http::ClientDetails& details) {
  return Send("GET", url, std::nullopt, followRedirect, details);
}

}  // namespace korvel::transport
