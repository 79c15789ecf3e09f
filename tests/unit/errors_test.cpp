/*
 * Checks the log line prefix: the thread number in brackets, then the dry run marker if set, each
 * followed by one blank.
 */
#include "utils/cliutils/errors.hpp"

#include <gtest/gtest.h>

namespace korvel::cliutils {

TEST(GetLogMsgPrefix, ThreadNumberAndDryRunMarker) {
  struct Case {
    int thread;
    bool dryRun;
    std::string want;
  };
  for (const Case& c : {Case{0, false, "[Thread 0] "}, Case{0, true, "[Thread 0] [Dry run] "},
                        Case{12, false, "[Thread 12] "}}) {
    EXPECT_EQ(GetLogMsgPrefix(c.thread, c.dryRun), c.want);
  }
}

}  // namespace korvel::cliutils
