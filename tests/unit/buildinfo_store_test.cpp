/*
 * Pins how build times and collected build records turn into text and back, and how the on-disk
 * build store guards its folder names. A time parsed from text keeps its seconds, nanoseconds and
 * offset, so one value can print both the RFC 3339 form and the millisecond form. Partial records
 * and general details go through encode and decode pairs, where malformed text comes back as a
 * missing value. The store tests point TMPDIR at a private folder first, so paths built from
 * hostile names can be checked on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "stavora/utils/buildinfo.hpp"
#include "support/capture.hpp"
#include "support/scoped.hpp"
#include "support/tempdir.hpp"

namespace korvel::stavora::utils {

// Each row gives one input with its two printed forms and its instant. The offset is subtracted to
// reach UTC: 00:00 at -05:30 is 05:30 UTC, hence 1582954200000. Rfc3339 drops trailing zeros of
// the fraction (.120000000 becomes .12), while Started prints exactly three digits and an offset
// without a colon (.5Z becomes .500+0000). Year 1 checks that instants before 1970 come out
// negative.
TEST(BuildTime, Rfc3339RoundTripAndStartedForm) {
  struct Case {
    const char* text;
    const char* rfc3339;
    const char* started;
    int64_t millis;
  };
  const Case cases[] = {
      {"2016-05-09T14:03:02.123456789+03:00", "2016-05-09T14:03:02.123456789+03:00",
       "2016-05-09T14:03:02.123+0300", 1462791782123},
      {"2016-05-09T11:03:02.5Z", "2016-05-09T11:03:02.5Z", "2016-05-09T11:03:02.500+0000",
       1462791782500},
      {"2016-05-09T11:03:02.120000000Z", "2016-05-09T11:03:02.12Z", "2016-05-09T11:03:02.120+0000",
       1462791782120},
      {"2020-02-29T00:00:00-05:30", "2020-02-29T00:00:00-05:30", "2020-02-29T00:00:00.000-0530",
       1582954200000},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01T00:00:00.000+0000",
       -62135596800000},
      {"2016-05-09T14:03:02+23:59", "2016-05-09T14:03:02+23:59", "2016-05-09T14:03:02.000+2359",
       1462716242000},
  };
  for (const Case& c : cases) {
    auto t = BuildTime::Parse(c.text);
    // Stops the test here, because the next lines dereference t.
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(t->Rfc3339(), c.rfc3339);
    EXPECT_EQ(t->Started(), c.started);
    EXPECT_EQ(t->UnixMillis(), c.millis) << c.text;
  }
  // Covers a missing time, a missing offset, a dot without digits, month 13 and trailing text. The
  // offset limits sit next to the accepted +23:59 above: 24 hours or 60 minutes is already too
  // much.
  for (const char* bad :
       {"", "2016-05-09", "2016-05-09T14:03:02", "2016-05-09T14:03:02.+03:00",
        "2016-13-09T14:03:02Z", "2016-05-09T14:03:02Zjunk",
        // Offsets out of range would publish a malformed start.
        "2016-05-09T14:03:02+99:99", "2016-05-09T14:03:02+24:00", "2016-05-09T14:03:02-05:60"}) {
    EXPECT_FALSE(BuildTime::Parse(bad).has_value()) << bad;
  }
}

// The text carries an offset in hours and minutes, so the comparison holds for local offsets of
// whole minutes. Nanos is compared too, which fails if printing cuts the fraction short.
TEST(BuildTime, NowCarriesTheLocalOffsetAndRoundTrips) {
  const BuildTime now = BuildTime::Now();
  auto back = BuildTime::Parse(now.Rfc3339());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->UnixSeconds, now.UnixSeconds);
  EXPECT_EQ(back->Nanos, now.Nanos);
  EXPECT_EQ(back->OffsetSeconds, now.OffsetSeconds);
}

// Timestamp is set first yet printed last, so the order comes from the encoder and not from the
// assignments. An artifact without a checksum loses both the sha1 and md5 keys, and a record with
// nothing set encodes as {}.
TEST(PartialFile, EncodesInFieldOrderAndLeavesOutEmpties) {
  ArtifactBuildInfoWrapper p;
  p.Timestamp = 42;
  p.Artifacts = std::vector<ArtifactBuildInfo>{{"a.zip", BuildInfoCommon{"s1", "m1"}},
                                               {"b.zip", std::nullopt}};
  EXPECT_EQ(EncodePartial(p),
            "{\n  \"Artifacts\": [\n    {\n      \"name\": \"a.zip\",\n      \"sha1\": \"s1\",\n"
            "      \"md5\": \"m1\"\n    },\n    {\n      \"name\": \"b.zip\"\n    }\n  ],\n"
            "  \"Timestamp\": 42\n}");
  ArtifactBuildInfoWrapper env;
  // B is listed before A to show that the keys come out sorted, which keeps the text the same for
  // equal environments.
  env.Env = BuildEnv{{"buildInfo.env.B", "2"}, {"buildInfo.env.A", "1=x"}};
  EXPECT_EQ(
      EncodePartial(env),
      "{\n  \"Env\": {\n    \"buildInfo.env.A\": \"1=x\",\n    \"buildInfo.env.B\": \"2\"\n  }\n}");
  EXPECT_EQ(EncodePartial(ArtifactBuildInfoWrapper{}), "{}");
}

TEST(PartialFile, DecodesWhatItEncodesAndMatchesNamesWithoutCase) {
  ArtifactBuildInfoWrapper p;
  p.Timestamp = 1700000000123;
  p.Dependencies = std::vector<DependenciesBuildInfo>{{"x.zip", BuildInfoCommon{"s", "m"}}};
  auto back = DecodePartial(EncodePartial(p));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Timestamp, p.Timestamp);
  ASSERT_TRUE(back->Dependencies.has_value());
  // A list that was never set reads back as absent, not as an empty list, so callers can tell
  // which kind of record they hold.
  EXPECT_FALSE(back->Artifacts.has_value());
  EXPECT_EQ((*back->Dependencies)[0].Id, "x.zip");
  EXPECT_EQ((*back->Dependencies)[0].Checksum->Sha1, "s");

  // With neither sha1 nor md5 in the text, Checksum stays unset instead of becoming a pair of
  // empty strings.
  auto lower = DecodePartial(R"({"artifacts":[{"NAME":"n"}],"timestamp":5})");
  ASSERT_TRUE(lower.has_value());
  ASSERT_TRUE(lower->Artifacts.has_value());
  EXPECT_EQ((*lower->Artifacts)[0].Name, "n");
  EXPECT_FALSE((*lower->Artifacts)[0].Checksum.has_value());
  EXPECT_EQ(lower->Timestamp, 5);
}

// One value of the wrong type fails the whole decode; {"k": 1} in Env is not turned into the
// string "1".
TEST(PartialFile, TextThatIsNotAPartialIsAFailure) {
  for (const char* bad : {"", "{", "[]", R"({"Artifacts": 5})", R"({"Timestamp": "x"})",
                          R"({"Env": {"k": 1}})", R"({"Dependencies": [3]})"}) {
    EXPECT_FALSE(DecodePartial(bad).has_value()) << bad;
  }
}

// The single fraction digit means tenths, so .1 must print as .100 in the started form.
// Well-formed JSON still fails when its Timestamp does not parse as a time.
TEST(GeneralDetails, EncodesTimestampAndRejectsGarbage) {
  BuildGeneralDetails d{*BuildTime::Parse("2016-05-09T14:03:02.1+03:00")};
  EXPECT_EQ(EncodeGeneralDetails(d), "{\n  \"Timestamp\": \"2016-05-09T14:03:02.1+03:00\"\n}");
  auto back = DecodeGeneralDetails(EncodeGeneralDetails(d));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Timestamp.Started(), "2016-05-09T14:03:02.100+0300");
  EXPECT_FALSE(DecodeGeneralDetails("not json").has_value());
  EXPECT_FALSE(DecodeGeneralDetails(R"({"Timestamp": "yesterday"})").has_value());
}

namespace {

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search resumes one character after the last hit, so overlapping matches count: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(BuildStore, NamesThatCouldLeaveTheStoreAreRefused) {
  // The explicit length 3 keeps the NUL byte and what follows; built from the plain literal, the
  // string would be just "a", an acceptable name.
  const std::string refused[] = {"", ".", "..", "../x", "a/b", "/abs", std::string("a\0b", 3)};
  for (const std::string& bad : refused) {
    EXPECT_FALSE(ValidateBuildNameAndNumber(bad, "1").has_value()) << bad;
    EXPECT_FALSE(ValidateBuildNameAndNumber("app", bad).has_value()) << bad;
  }
  // Dots are refused when they make up the whole name as "." or "..", so "..a" and "a..b" pass:
  // neither is a step to a parent folder.
  for (const char* good : {"app", "7", "..a", "a..b", ".hidden", "1.0"}) {
    EXPECT_TRUE(ValidateBuildNameAndNumber(good, good).has_value()) << good;
  }
  auto refusal = ValidateBuildNameAndNumber("app", "../../x");
  ASSERT_FALSE(refusal.has_value());
  EXPECT_EQ(refusal.error().message,
            "The build number \"../../x\" cannot be used: a build name or number may not be "
            "empty, \".\" or \"..\", or hold \"/\".");
}

// Every store operation refuses such a name before touching the disk, and
// reading or cleaning a build never collected makes no folder.
TEST(BuildStore, OperationsRefuseEscapingNamesAndReadsMakeNoFolder) {
  testsupport::TempDir tmp("korvel-store-");
  testsupport::ScopedEnv env("TMPDIR", (tmp.path() / "t").string());
  std::filesystem::create_directories(tmp.path() / "t");
  const std::filesystem::path outside = tmp.path() / "victim_1";
  std::filesystem::create_directories(outside);
  // Name and number join as name_number. From a folder two levels below TMPDIR, three steps up
  // lead to tmp, so an unchecked removal would hit victim_1. In the same way "../../x" would land
  // at t/x_1.
  const std::string name = "../../../victim";

  const std::string log = testsupport::CaptureStdout([&] {
    EXPECT_FALSE(RemoveBuildDir(name, "1").has_value());
    EXPECT_FALSE(SaveBuildGeneralDetails("../../x", "1").has_value());
    EXPECT_FALSE(PrepareBuildInfoForSave("a", "..", [](ArtifactBuildInfoWrapper&) {}).has_value());
    EXPECT_FALSE(ReadBuildInfoFiles("a/b", "1").has_value());
    EXPECT_FALSE(ReadBuildInfoGeneralDetails("", "1").has_value());
  });
  EXPECT_TRUE(std::filesystem::exists(outside));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "t" / "x_1"));
  // Five refused calls must give five error lines, one each, so a refusal that is silent or
  // reported twice fails here.
  EXPECT_EQ(Count(log, "[Error:] The build "), 5) << log;

  // A build never collected reads as an empty list and can be removed without error, but its
  // general details are a failure, since there is no timestamp to return.
  auto none = ReadBuildInfoFiles("never", "1");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(ReadBuildInfoGeneralDetails("never", "1").has_value());
  EXPECT_TRUE(RemoveBuildDir("never", "1").has_value());
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "t" / "korvel"));
}

}  // namespace korvel::stavora::utils
