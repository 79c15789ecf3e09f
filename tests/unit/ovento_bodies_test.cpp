#include <gtest/gtest.h>

#include "ovento/utils/bodies.hpp"
#include "ovento/utils/messages.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::ovento::utils {
namespace {

TEST(OventoBodies, PackageBodyHoldsOnlyGivenMembers) {
  PackageFlags flags;
  flags.Labels = "a,b";
  flags.Licenses = "MIT";
  EXPECT_EQ(CreatePackageJson("pkg", flags),
            R"({"name": "pkg","labels": ["a","b"],"licenses": ["MIT"]})");

  flags = {};
  flags.Labels = " a, b";
  flags.PublicStats = "false";
  EXPECT_EQ(CreatePackageJson("pkg", flags),
            R"({"name": "pkg","labels": [" a"," b"],"public_stats": "false"})");
}

TEST(OventoBodies, PackageBodyWithEveryMember) {
  const PackageFlags flags{{},    "d",      "l",  "MIT",      "c",    "vcs",
                           "web", "issues", "gh", "notes.md", "true", "false"};
  EXPECT_EQ(CreatePackageJson("p", flags),
            R"({"name": "p","desc": "d","labels": ["l"],"licenses": ["MIT"],)"
            R"("custom_licenses": ["c"],"vcs_url": "vcs","website_url": "web",)"
            R"("issue_tracker_url": "issues","github_repo": "gh",)"
            R"("github_release_notes_file": "notes.md","public_download_numbers": "true",)"
            R"("public_stats": "false"})");
}

TEST(OventoBodies, VersionBody) {
  const VersionFlags flags{{}, "d", "v1.0", "2026-01-02T03:04:05.000Z", "n.md", "true"};
  EXPECT_EQ(CreateVersionJson("1.0", flags),
            R"({"name": "1.0","desc": "d","github_release_notes_file": "n.md","VcsTag": "v1.0",)"
            R"("released": "2026-01-02T03:04:05.000Z","github_use_tag_release_notes": "true"})");
  EXPECT_EQ(CreateVersionJson("", VersionFlags{}), "");
}

TEST(OventoBodies, ValuesAreEscapedAsJsonStrings) {
  PackageFlags flags;
  // A quote or a bracketed value cannot add members or turn into an array.
  flags.Desc = "say \"hi\", \\ \n\t[x]";
  flags.Labels = "a\"b,c";
  flags.VcsUrl = "[1]";
  EXPECT_EQ(CreatePackageJson("p\"", flags),
            R"({"name": "p\"","desc": "say \"hi\", \\ \n\t[x]","labels": ["a\"b","c"],)"
            R"("vcs_url": "[1]"})");
  VersionFlags version;
  version.VcsTag = "t\x01";
  EXPECT_EQ(CreateVersionJson("1", version), R"({"name": "1","VcsTag": "t\u0001"})");
}

TEST(ReadOventoMessage, Shapes) {
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {R"({"message": "Repo 'r' was not found"})", "Repo 'r' was not found"},
      {R"({"Message": "other spelling", "code": 4})", "other spelling"},
      {R"({"MESSAGE": "x", "message": "exact wins"})", "exact wins"},
      {R"({"error": "no message member"})", ""},
      {"{}", ""},
      {"<html>Bad gateway</html>", "<html>Bad gateway</html>"},
      {"", ""},
      {R"(["message"])", R"(["message"])"},
      {R"({"message": 42})", R"({"message": 42})"},
      {R"({"message": "cut)", R"({"message": "cut)"},
      // The text reaches the terminal, so no control character is kept.
      {R"({"message": "a\u001b[2J\r\nb ü\u009b"})", "a\\x1B[2J\\x0D\\x0Ab ü\\xC2\\x9B"},
      {"<html>\r\n\x07</html>\r\n", "<html>\\x0D\\x0A\\x07</html>"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadOventoMessage(c.body), c.want) << c.body;
}

TEST(ReadOventoMessage, LongBodyOrMessageIsCut) {
  constexpr size_t kShown = cliutils::kMaxServerTextBytes;
  const std::string body(kShown + 10, 'x');
  EXPECT_EQ(ReadOventoMessage(body),
            std::string(kShown, 'x') + "... (" + std::to_string(body.size()) + " bytes in all)");
  const std::string longMessage(kShown * 2, 'm');
  EXPECT_EQ(ReadOventoMessage(R"({"message": ")" + longMessage + "\"}"),
            std::string(kShown, 'm') + "... (2048 bytes in all)");
}

}  // namespace
}  // namespace korvel::ovento::utils
