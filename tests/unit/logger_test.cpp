// The logger's level, read from KORVEL_CLI_LOG_LEVEL when the logger is made,
// and the form of its lines.
#include "utils/cliutils/logger/logger.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/capture.hpp"
#include "support/scoped.hpp"

namespace korvel::logger {
namespace {

TEST(CliLogger, OnlyExactlyErrorSilencesInfoLines) {
  struct Case {
    std::optional<std::string> level;
    bool infoShown;
  };
  const Case cases[] = {
      {std::nullopt, true}, {"", true},       {"INFO", true},   {"error", true},
      {"Error", true},      {"ERROR ", true}, {"ERROR", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level.value_or("(unset)"));
    testsupport::ScopedEnv env("KORVEL_CLI_LOG_LEVEL", c.level);
    CliLogger log;
    std::string out = testsupport::CaptureStdout([&] {
      log.Info("shown", "at", 1);
      log.Error("always");
    });
    EXPECT_EQ(out, std::string(c.infoShown ? "[Info:] shown at 1\n" : "") + "[Error:] always\n");
  }
}

TEST(CliLogger, ValuesAreJoinedBySpacesAndAnEndingNewlineGivesAnEmptyLine) {
  testsupport::ScopedEnv env("KORVEL_CLI_LOG_LEVEL", std::nullopt);
  CliLogger log;
  EXPECT_EQ(testsupport::CaptureStdout([&] { log.Info("a", "b"); }), "[Info:] a b\n");
  EXPECT_EQ(testsupport::CaptureStdout([&] { log.Error("ends\n"); }), "[Error:] ends\n\n");
  EXPECT_EQ(testsupport::CaptureStdout([&] { log.Info(); }), "[Info:] \n");
}

TEST(CliLogger, OnRequestMessagesGoToStderrAndResultsStayOnStdout) {
  testsupport::ScopedEnv level("KORVEL_CLI_LOG_LEVEL", std::nullopt);
  testsupport::ScopedEnv toStderr("KORVEL_CLI_LOG_TO_STDERR", "true");
  CliLogger log;
  ::testing::internal::CaptureStderr();
  std::string out = testsupport::CaptureStdout([&] {
    log.Info("working");
    log.WriteRaw("[]\n");
    log.WriteMessage("Sure? ");
    log.Error("failed");
  });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Info:] working\nSure? [Error:] failed\n");
  EXPECT_EQ(out, "[]\n");
}

TEST(CliLogger, AStatusLineIsErasedBeforeALineWrittenOnTheSameStream) {
  testsupport::ScopedEnv toStderr("KORVEL_CLI_LOG_TO_STDERR", "true");
  CliLogger log;
  ::testing::internal::CaptureStderr();
  log.ShowStatus("1/2 files");
  log.Error("failed");
  log.ClearStatus();  // nothing left to erase
  log.ShowStatus("2/2 files");
  log.ClearStatus();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "\r1/2 files\x1b[K\r\x1b[K[Error:] failed\n\r2/2 files\x1b[K\r\x1b[K");
}

}  // namespace
}  // namespace korvel::logger
