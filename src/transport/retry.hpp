// When a failed request is sent again, and how long to wait first
// (KORVEL_CLI_RETRIES, KORVEL_CLI_RETRY_WAIT_MS). Only requests that leave
// the server as it was when repeated are retried, and only after failures
// that a later attempt may not meet: no connection, a connection cut, a
// time limit, or a status that says "try again later".
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/request.hpp"
#include "platform/result.hpp"

namespace korvel::transport {

// Whether sending a request twice does what sending it once does.
enum class Idempotence {
  // Decided by the method: GET, HEAD and DELETE are, every other method is not.
  kByMethod,
  // The caller knows it is (an artifact's PUT, a read-only search POST).
  kIdempotent,
};

// The retry settings of a run.
struct RetrySettings {
  // Attempts after the first; 0 never retries.
  int retries = 0;
  // The wait before the first retry; each next wait doubles it.
  std::chrono::milliseconds firstWait{1000};
};

// The retries one request and the requests that continue it (the rest of a
// download cut short) have used between them.
struct RetryBudget {
  int used = 0;
};

// The settings from KORVEL_CLI_RETRIES (a whole number, default 0) and
// KORVEL_CLI_RETRY_WAIT_MS (a whole number of milliseconds, default 1000),
// read once per process; a value that is no such number fails (not reported).
Result<RetrySettings> RetrySettingsFromEnvironment();

// Whether a request of method may be sent again.
bool MayRetry(std::string_view method, Idempotence idempotence);

// Why a request that failed with failure, or was answered with status (0:
// no answer), deserves another attempt; empty when it does not.
std::optional<std::string> RetryReason(http::Failure failure, int status);

// The wait before retry number attempt (1 for the first): firstWait doubled
// for each earlier retry, at most 30 s, of which a random part (jitter, from
// 0 to 1) is taken off so that many clients do not come back at once. A
// Retry-After the server gave replaces it, up to 60 s.
std::chrono::milliseconds RetryWait(int attempt, std::chrono::milliseconds firstWait, double jitter,
                                    std::optional<std::chrono::milliseconds> retryAfter);

// The wait a Retry-After value asks for: whole seconds, or an HTTP date taken
// against now; absent when it is neither. A date in the past asks for none.
std::optional<std::chrono::milliseconds> ParseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

// A random jitter for RetryWait, from 0 to 1.
double RandomJitter();

// Takes one retry of budget for the request shown (method and address) when
// settings leave one: tells notice (when set) one line naming the request,
// the reason, the attempt and the wait, waits (retryAfter: the server's
// Retry-After value, may be empty) and gives true; false when the retries
// are used up.
bool TakeRetry(RetryBudget& budget, const RetrySettings& settings, const std::string& shown,
               const std::string& reason, std::string_view retryAfter,
               const std::function<void(const std::string&)>& notice);

}  // namespace korvel::transport
