/*
 * Checks that KORVEL_TRY lets a function go on after a success and return at once with the error
 * of the first failure. RunSteps logs the index of each step it evaluates, so the log shows where
 * it stopped.
 */
#include "platform/result.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel {
namespace {

// Runs each step through KORVEL_TRY, recording which ran, then adds "end".
Result<std::string> RunSteps(const std::vector<Result<int>>& steps, std::vector<size_t>& ran) {
  for (size_t i = 0; i < steps.size(); ++i) {
    // The outer parentheses keep the comma expression a single macro argument. The index is pushed
    // as part of that argument, so a macro evaluating it twice would log it twice.
    KORVEL_TRY((ran.push_back(i), steps[i]));
  }
  ran.push_back(steps.size());
  return std::string("end");
}

TEST(Try, ReturnsTheFirstFailureAndStopsThereEvaluatingEachStepOnce) {
  std::vector<size_t> ran;
  Result<std::string> done = RunSteps({1, 2, 3}, ran);
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, "end");
  EXPECT_EQ(ran, (std::vector<size_t>{0, 1, 2, 3}));

  ran.clear();
  Result<std::string> failed = RunSteps({1, Error("second failed"), Error("third failed")}, ran);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "second failed");
  EXPECT_EQ(ran, (std::vector<size_t>{0, 1}));
}

}  // namespace
}  // namespace korvel
