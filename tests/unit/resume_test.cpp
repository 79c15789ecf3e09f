/*
 * Tests the record that lets a broken-off download go on later: its text form, the rules for
 * trusting it, and the hidden files that hold it and the partial data. A record pairs the identity
 * of the remote file with the byte ranges fetched so far. It may be used only if its text parses
 * completely and the remote file is shown to be unchanged, by SHA-1 or, lacking that, by an ETag
 * or date. The tests go from text and comparison to naming and finally to real files in a
 * temporary folder.
 */
#include "transport/resume.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/fileio/fileio.hpp"
#include "support/tempdir.hpp"

namespace korvel::transport {
namespace {

// Each range is start, end and bytes done, counted from its start: one is partly done, one
// complete, one untouched. Together they cover the size of 300 without a gap. The address holds a
// space, so the text form must not split on it.
ResumeRecord Sample() {
  return {{"http://h/repo/a b.bin", 300, "ab12"}, {{0, 100, 40}, {100, 200, 100}, {200, 300, 0}}};
}

TEST(ResumeRecordTest, TextGivesBackTheSameRecord) {
  std::optional<ResumeRecord> back = ParseResumeRecord(FormatResumeRecord(Sample()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->remote.url, "http://h/repo/a b.bin");
  EXPECT_EQ(back->remote.size, 300);
  EXPECT_EQ(back->remote.sha1, "ab12");
  ASSERT_EQ(back->ranges.size(), 3u);
  EXPECT_EQ(back->ranges[0].done, 40);
  EXPECT_EQ(back->ranges[2].start, 200);
}

TEST(ResumeRecordTest, RecordsThatClaimTooMuchOrAreCutShortAreRefused) {
  const std::string good = FormatResumeRecord(Sample());
  // Changes the first occurrence of one piece of the valid text. If the piece is no longer in the
  // layout, replace() throws, so a case cannot quietly test an unchanged record.
  auto with = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each case breaks one rule only, so a refusal can be traced to that rule. The first cut takes
  // away the four characters of "end" and its line break.
  const std::string cases[] = {
      good.substr(0, good.size() - 4),              // no "end": a write cut short
      good.substr(0, good.size() - 1),              // no last line break
      with("range 0 100 40", "range 0 100 101"),    // more done than the range holds
      with("range 200 300 0", "range 200 301 0"),   // a range beyond the size
      with("range 100 200 100", "range 50 200 0"),  // ranges overlapping
      with("range 0 100 40", "range 0 100 -1"),
      with("size 300", "size x"),
      with("korvel partial download 2", "korvel partial download 1"),  // an earlier layout
      with("etag ", "tag "),
      "",
  };
  for (const std::string& text : cases) EXPECT_FALSE(ParseResumeRecord(text)) << text;
}

TEST(ResumeRecordTest, OnlyTheSameAddressSizeAndSha1GoOn) {
  // The SHA-1 is compared without regard to letter case. One that is missing on either side does
  // not count as equal, and equal address and size alone are not enough.
  const RemoteIdentity kept{"http://h/a", 10, "ABCD"};
  EXPECT_TRUE(SameRemote(kept, {"http://h/a", 10, "abcd"}));
  EXPECT_FALSE(SameRemote(kept, {"http://h/a", 11, "abcd"}));
  EXPECT_FALSE(SameRemote(kept, {"http://h/b", 10, "abcd"}));
  EXPECT_FALSE(SameRemote(kept, {"http://h/a", 10, "abce"}));
  EXPECT_FALSE(SameRemote(kept, {"http://h/a", 10, ""}));
  EXPECT_FALSE(SameRemote({"http://h/a", 10, ""}, {"http://h/a", 10, ""}));
}

TEST(ResumeRecordTest, WithoutASha1OnlyAStrongETagOrALoneDateTellsTheFileUnchanged) {
  const std::string date = "Tue, 01 Dec 2026 10:00:00 GMT";
  struct Case {
    std::string etag;
    std::string modified;
    bool validated;
    std::string ifRange;
  };
  // A strong ETag is used even when there is a date; a date serves only when there is no ETag. A
  // weak one, marked "W/", rules out resuming altogether, so its date is not used as a fallback
  // and there is no If-Range value.
  const Case cases[] = {
      {R"("v1")", date, true, R"("v1")"}, {R"("v1")", "", true, R"("v1")"}, {"", date, true, date},
      {R"(W/"v1")", date, false, ""},     {R"(W/"v1")", "", false, ""},     {"", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.etag + " / " + c.modified);
    const RemoteIdentity kept{"http://h/a", 10, "", c.etag, c.modified};
    EXPECT_EQ(Validated(kept), c.validated);
    // The other side carries no ETag or date here, so SameRemote goes by whether the kept record
    // has something to validate with. Comparing the values themselves is the task of
    // SameValidators.
    EXPECT_EQ(SameRemote(kept, {"http://h/a", 10, ""}), c.validated);
    EXPECT_EQ(IfRange(kept), c.ifRange);
    // The condition reads "does not start with W/": a weak ETag is not accepted even against
    // itself, while two empty values count as the same.
    EXPECT_EQ(SameValidators(kept, c.etag, c.modified), c.etag.rfind("W/", 0) != 0);
    EXPECT_FALSE(SameValidators(kept, R"("v2")", c.modified));
    EXPECT_FALSE(SameValidators(kept, c.etag, "Wed, 02 Dec 2026 10:00:00 GMT"));
  }
}

TEST(ResumeRecordTest, TheRecordedAddressHoldsNoCredentialsNorSignature) {
  const std::string a = RecordedAddress("https://u:s3cret@h/d/a.bin?sig=abc123&exp=9");
  // The address up to "?" stays readable, and something else stands in for the query.
  EXPECT_EQ(a.rfind("https://h/d/a.bin?", 0), 0u) << a;
  EXPECT_EQ(a.find("s3cret"), std::string::npos) << a;
  EXPECT_EQ(a.find("abc123"), std::string::npos) << a;
  EXPECT_NE(a, RecordedAddress("https://h/d/a.bin?sig=abc124&exp=9"));
  EXPECT_EQ(a, RecordedAddress("https://h/d/a.bin?sig=abc123&exp=9"));
  EXPECT_EQ(RecordedAddress("http://h/a.bin"), "http://h/a.bin");
}
TEST(ResumeRecordTest, HiddenNamesFitBesideALongNameAndDifferForTwoLongNames) {
  // Both names have 251 characters and differ only in the last. They leave too little room for the
  // added parts, so they must be shortened, and plain cutting would give both downloads the same
  // hidden file.
  const std::string a = "dir/" + std::string(250, 'a') + "1";
  const std::string b = "dir/" + std::string(250, 'a') + "2";
  EXPECT_NE(PartialPath(a), PartialPath(b));
  EXPECT_LE(std::filesystem::path(RecordPath(a)).filename().string().size(), 255u);
  // The hidden file lies in the folder of the destination, with a dot in front of the name.
  EXPECT_EQ(PartialPath("f.bin").rfind(".f.bin.", 0), 0u);
  EXPECT_EQ(PartialPath("x/f.bin").rfind("x/.f.bin.", 0), 0u);
}

TEST(ResumeRecordTest, SavedRecordLoadsAndLeftoversGo) {
  testsupport::TempDir dir;
  const std::string destination = dir.Path("file.bin").string();
  fileio::UniqueFd partial(
      ::open(PartialPath(destination).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
  // The partial file has to be open before the record is saved, since saving takes its descriptor
  // as well as the record's path.
  ASSERT_GE(partial.get(), 0);
  ASSERT_TRUE(SaveResumeRecord(partial.get(), RecordPath(destination), Sample()));
  std::optional<ResumeRecord> loaded = LoadResumeRecord(RecordPath(destination));
  ASSERT_TRUE(loaded);
  // at() throws if a range was lost on the way, instead of reading past the end.
  EXPECT_EQ(loaded->ranges.at(1).done, 100);
  RemoveResumeLeftovers(destination);
  EXPECT_FALSE(std::filesystem::exists(PartialPath(destination)));
  EXPECT_FALSE(std::filesystem::exists(RecordPath(destination)));
  // A record that does not exist gives an empty optional, so a first download needs no special
  // check.
  EXPECT_FALSE(LoadResumeRecord(RecordPath(destination)));
}

// A folder that takes no file is named through the destination the user
// asked for, as without resumption, never through the hidden partial file.
TEST(ResumeRecordTest, AFolderThatTakesNoFileIsNamedThroughTheDestination) {
  DownloadFileTarget file;
  // New files cannot be created in /proc, even by root, so the opening fails whoever runs the
  // test.
  Result<void> opened =
      file.Open("/proc/a.bin", 100, {{0, 100, 0}}, RemoteIdentity{"http://h/a.bin", 100, "ab12"});
  ASSERT_FALSE(opened);
  EXPECT_THAT(opened.error().message, ::testing::StartsWith("cannot write /proc/a.bin: "));
  EXPECT_THAT(opened.error().message, ::testing::Not(::testing::HasSubstr("korvel-partial")));
}

}  // namespace
}  // namespace korvel::transport
