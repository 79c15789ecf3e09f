// The status line of a running transfer: what it shows, and that it fits
// and is safe on a terminal.
#include "utils/cliutils/progress.hpp"

#include <gtest/gtest.h>

namespace korvel::cliutils {
namespace {

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kGiB = 1LL << 30;

TEST(FormatProgress, ShowsCountsBytesRateAndTimeLeft) {
  struct Case {
    ProgressSnapshot snapshot;
    int width;
    std::string want;
  };
  const Case cases[] = {
      {{3, 10, 3 * kGiB / 2, 4 * kGiB, 100.0 * kMiB, ""},
       kAnyWidth,
       "3/10 files  37%  1.5 GiB / 4.0 GiB  100.0 MiB/s  0:26 left"},
      // One file: its own bytes and its name; no rate measured yet.
      {{0, 1, 0, 3000, 0, "a.zip"}, kAnyWidth, "0%  0 B / 2.9 KiB  a.zip"},
      {{0, 1, 0, 10 * kGiB, 1.0 * kMiB, "big.iso"},
       kAnyWidth,
       "0%  0 B / 10.0 GiB  1.0 MiB/s  2:50:40 left  big.iso"},
      // More bytes than announced (a server that sent another size) stays at the total.
      {{1, 2, 5000, 4000, 0, ""}, kAnyWidth, "1/2 files  100%  3.9 KiB / 3.9 KiB"},
      // A time left beyond a hundred hours says nothing useful.
      {{0, 1, 0, 1000 * kGiB, 1.0, "slow"}, kAnyWidth, "0%  0 B / 1000.0 GiB  1 B/s  slow"},
      // Nothing to move (empty files) shows no share.
      {{2, 2, 0, 0, 0, ""}, kAnyWidth, "2/2 files  0 B / 0 B"},
      // A total not known beforehand: the bytes done and the rate, no share, no time left.
      {{1, 3, 3 * kMiB, -1, 2.0 * kMiB, ""}, kAnyWidth, "1/3 files  3.0 MiB  2.0 MiB/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatProgress(c.snapshot, c.width), c.want);
}

TEST(FormatProgress, ControlCharactersOfANameAreEscapedAndTheLineFitsTheWidth) {
  ProgressSnapshot s{0,
                     1,
                     0,
                     0,
                     0,
                     "x\x1b[2J\x07\x9b"
                     "y"};
  EXPECT_EQ(FormatProgress(s, kAnyWidth), "0 B / 0 B  x\\x1B[2J\\x07\\x9By");
  // A cut never splits a UTF-8 sequence: "é" is two bytes, at columns 11 and 12.
  s.name = "\xc3\xa9t\xc3\xa9";
  EXPECT_EQ(FormatProgress(s, 12), "0 B / 0 B  ");
  EXPECT_EQ(FormatProgress(s, 13), "0 B / 0 B  \xc3\xa9");
  // Every width cuts; below a few columns nothing is drawn.
  EXPECT_EQ(FormatProgress(s, kMinStatusWidth), "0 B / 0 ");
  for (int width : {kMinStatusWidth - 1, 1, 0, -1})
    EXPECT_EQ(FormatProgress(s, width), "") << width;
}

}  // namespace
}  // namespace korvel::cliutils
