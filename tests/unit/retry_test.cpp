/*
 * Pins down the retry policy for requests as pure functions, without sending anything or sleeping.
 * MayRetry decides whether a request can be repeated at all, RetryReason whether its outcome is
 * worth another try, and RetryWait how long to wait first. ParseRetryAfter turns the server's own
 * wish into the optional last argument of RetryWait. Jitter and the current time are passed in, so
 * every result is exact.
 */
#include "transport/retry.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace korvel::transport {
namespace {

using std::chrono::milliseconds;

TEST(RetryTest, OnlyRequestsThatChangeNothingWhenRepeatedAreRetried) {
  struct Case {
    const char* method;
    Idempotence idempotence;
    bool want;
  };
  // By method alone PUT is not repeated, although HTTP counts it as idempotent; the caller has to
  // vouch for it, and can do so even for a POST.
  const Case cases[] = {
      {"GET", Idempotence::kByMethod, true},    {"HEAD", Idempotence::kByMethod, true},
      {"DELETE", Idempotence::kByMethod, true}, {"POST", Idempotence::kByMethod, false},
      {"PUT", Idempotence::kByMethod, false},   {"PATCH", Idempotence::kByMethod, false},
      {"PUT", Idempotence::kIdempotent, true},  {"POST", Idempotence::kIdempotent, true},
  };
  for (const Case& c : cases) EXPECT_EQ(MayRetry(c.method, c.idempotence), c.want) << c.method;
}

TEST(RetryTest, OnlyNetworkFaultsAndTryAgainStatusesGiveAReason) {
  struct Case {
    http::Failure failure;
    int status;
    bool want;
  };
  // A transfer cut short is retried although its status was 200, so the failure counts before the
  // status. Among the 5xx answers 501 is left out, since repeating the request would not change
  // it.
  const Case cases[] = {
      {http::Failure::kConnect, 0, true}, {http::Failure::kCutShort, 200, true},
      {http::Failure::kTimeout, 0, true}, {http::Failure::kOther, 0, false},
      {http::Failure::kNone, 408, true},  {http::Failure::kNone, 429, true},
      {http::Failure::kNone, 500, true},  {http::Failure::kNone, 502, true},
      {http::Failure::kNone, 503, true},  {http::Failure::kNone, 504, true},
      {http::Failure::kNone, 200, false}, {http::Failure::kNone, 404, false},
      {http::Failure::kNone, 501, false}, {http::Failure::kNone, 409, false},
      {http::Failure::kNone, 401, false}, {http::Failure::kNone, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RetryReason(c.failure, c.status).has_value(), c.want)
        << static_cast<int>(c.failure) << " " << c.status;
  EXPECT_EQ(RetryReason(http::Failure::kNone, 503), "503 Service Unavailable");
}

TEST(RetryTest, WaitsDoubleUpToThirtySecondsAndJitterTakesOffAtMostHalf) {
  struct Case {
    int attempt;
    int64_t firstMs;
    double jitter;
    int64_t wantMs;
  };
  // The wait is the first one doubled for each later attempt, so attempt 3 gives 1000 * 4 = 4000
  // ms. Attempt 6 would give 32000 and is held at 30000; attempt 40 must end there too, without
  // overflowing. Jitter takes off its share of one half: 2000 ms with 0.5 loses a quarter and
  // leaves 1500. The limit also holds for a first wait of 60000.
  const Case cases[] = {
      {1, 1000, 0.0, 1000},  {2, 1000, 0.0, 2000},   {3, 1000, 0.0, 4000},
      {6, 1000, 0.0, 30000}, {40, 1000, 0.0, 30000}, {1, 1000, 1.0, 500},
      {2, 1000, 0.5, 1500},  {1, 60000, 0.0, 30000}, {3, 10, 0.0, 40},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RetryWait(c.attempt, milliseconds(c.firstMs), c.jitter, std::nullopt).count(),
              c.wantMs)
        << c.attempt << " " << c.firstMs << " " << c.jitter;
}

TEST(RetryTest, RetryAfterReplacesTheWaitUpToSixtySeconds) {
  // The server's value is taken as it is: neither the doubling nor the jitter of 0.3 changes the
  // 5000 ms.
  EXPECT_EQ(RetryWait(1, milliseconds(10), 0.3, milliseconds(5000)).count(), 5000);
  EXPECT_EQ(RetryWait(1, milliseconds(10), 0.3, milliseconds(3'600'000)).count(), 60000);
}

TEST(RetryTest, RetryAfterIsSecondsOrAnHttpDate) {
  // A fixed moment makes the dates below exact: 08:49:47 is ten seconds later and gives 10000 ms.
  const auto now = std::chrono::system_clock::from_time_t(784111777);  // Sun, 06 Nov 1994 08:49:37
  struct Case {
    const char* value;
    std::optional<int64_t> wantMs;
  };
  // Spaces around the number are allowed and a date in the past means no wait. The huge number of
  // seconds is already limited to 60000 ms here, before RetryWait sees it. Anything that is not
  // wholly a number or a date gives no value, so the usual wait applies.
  const Case cases[] = {
      {"3", 3000},
      {" 0 ", 0},
      {"99999999999", 60000},
      {"Sun, 06 Nov 1994 08:49:47 GMT", 10000},
      {"Sun, 06 Nov 1994 08:00:00 GMT", 0},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"soon", std::nullopt},
      {"1.5", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:47 GMT trailing", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<milliseconds> got = ParseRetryAfter(c.value, now);
    // Guarantees that the expected value exists whenever got does, which the dereference below
    // relies on.
    ASSERT_EQ(got.has_value(), c.wantMs.has_value()) << c.value;
    if (got) {
      EXPECT_EQ(got->count(), *c.wantMs) << c.value;
    }
  }
}

}  // namespace
}  // namespace korvel::transport
