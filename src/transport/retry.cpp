/*
 * Turns the outcome of a failed request into a decision to send it again and a pause before that.
 * RetryReason filters the outcome, and its text goes into TakeRetry, which counts the retry, works
 * out the pause through ParseRetryAfter and RetryWait, announces it and sleeps. The count lives in
 * the caller's RetryBudget, which is changed without a lock, so threads must not share one. The
 * settings are held once for the process, the random engine once per thread.
 */
#include "transport/retry.hpp"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

#include "utils/strings/strings.hpp"

namespace korvel::transport {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kLongestWait{30'000};
constexpr milliseconds kLongestRetryAfter{60'000};

// The whole number at least 0 in the environment variable name, or fallback
// when it is unset or empty.
Result<int64_t> CountFromEnvironment(const char* name, int64_t fallback, int64_t most) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  const std::optional<int64_t> count = strings::ParseInteger(value);
  if (!count || *count < 0 || *count > most)
    return Error(std::string(name) + " must be a whole number from 0 to " + std::to_string(most) +
                 ", not \"" + value + "\"");
  return *count;
}

}  // namespace

Result<RetrySettings> RetrySettingsFromEnvironment() {
  // The static is initialised once, even when several threads arrive together. A failure is kept
  // like a success, so later changes to the environment have no effect.
  static const Result<RetrySettings> settings = []() -> Result<RetrySettings> {
    RetrySettings read;
    Result<int64_t> retries = CountFromEnvironment("KORVEL_CLI_RETRIES", 0, 100);
    if (!retries) return retries.error();
    Result<int64_t> wait =
        CountFromEnvironment("KORVEL_CLI_RETRY_WAIT_MS", read.firstWait.count(), 600'000);
    if (!wait) return wait.error();
    read.retries = static_cast<int>(*retries);
    read.firstWait = milliseconds(*wait);
    return read;
  }();
  return settings;
}

bool MayRetry(std::string_view method, Idempotence idempotence) {
  if (idempotence == Idempotence::kIdempotent) return true;
  return method == "GET" || method == "HEAD" || method == "DELETE";
}

// The failure is looked at before the status, which counts only for kNone. kOther gives no reason
// whatever the status.
std::optional<std::string> RetryReason(http::Failure failure, int status) {
  switch (failure) {
    case http::Failure::kConnect:
      return "no connection";
    case http::Failure::kCutShort:
      return "the connection broke";
    case http::Failure::kTimeout:
      return "a time limit passed";
    case http::Failure::kOther:
      return std::nullopt;
    case http::Failure::kNone:
      break;
  }
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return std::to_string(status) + " " + std::string(http::ReasonPhrase(status));
    default:
      return std::nullopt;
  }
}

milliseconds RetryWait(int attempt, milliseconds firstWait, double jitter,
                       std::optional<milliseconds> retryAfter) {
  // The server's wait is used without jitter or doubling.
  if (retryAfter) return std::min(*retryAfter, kLongestRetryAfter);
  milliseconds wait = std::min(firstWait, kLongestWait);
  // With firstWait 1000 ms, attempt 4 doubles three times to 8000 ms; a jitter of 0.5 then keeps
  // three quarters, 6000 ms. Stopping at the cap keeps a large attempt number from overflowing the
  // product.
  for (int i = 1; i < attempt && wait < kLongestWait; ++i) wait = std::min(wait * 2, kLongestWait);
  // Up to half of the wait is taken off at random.
  const double kept = 1.0 - std::clamp(jitter, 0.0, 1.0) / 2;
  return milliseconds(static_cast<int64_t>(static_cast<double>(wait.count()) * kept));
}

std::optional<milliseconds> ParseRetryAfter(std::string_view value,
                                            std::chrono::system_clock::time_point now) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Nine digits times 1000 still fit in 64 bits; longer values, which std::stoll could throw on,
    // count as the longest wait.
    if (value.size() > 9) return kLongestRetryAfter;
    return milliseconds(std::stoll(std::string(value)) * 1000);
  }
  // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT".
  std::tm parts{};
  const std::string text(value);
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the parts as UTC, whatever the local time zone.
  const auto at = std::chrono::system_clock::from_time_t(::timegm(&parts));
  if (at <= now) return milliseconds(0);
  return std::chrono::duration_cast<milliseconds>(at - now);
}

double RandomJitter() {
  // One engine per thread lets ranges downloaded in parallel draw numbers without a lock.
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

bool TakeRetry(RetryBudget& budget, const RetrySettings& settings, const std::string& shown,
               const std::string& reason, std::string_view retryAfter,
               const std::function<void(const std::string&)>& notice) {
  if (budget.used >= settings.retries) return false;
  // Counted before the wait is computed, because RetryWait expects 1 for the first retry.
  ++budget.used;
  const milliseconds wait =
      RetryWait(budget.used, settings.firstWait, RandomJitter(),
                ParseRetryAfter(retryAfter, std::chrono::system_clock::now()));
  char shownWait[32];
  if (wait < milliseconds(1000)) {
    std::snprintf(shownWait, sizeof shownWait, "%lld ms", static_cast<long long>(wait.count()));
  } else {
    std::snprintf(shownWait, sizeof shownWait, "%.1f s", static_cast<double>(wait.count()) / 1000);
  }
  // With 3 retries set, the first retry is announced as attempt 2 of 4, before the sleep.
  if (notice)
    notice(shown + ": " + reason + "; attempt " + std::to_string(budget.used + 1) + " of " +
           std::to_string(settings.retries + 1) + " in " + shownWait);
  std::this_thread::sleep_for(wait);
  return true;
}

}  // namespace korvel::transport
