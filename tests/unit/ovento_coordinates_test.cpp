#include <gtest/gtest.h>

#include <optional>

#include "ovento/utils/coordinates.hpp"
#include "support/capture.hpp"

namespace korvel::ovento::utils {
namespace {

bool operator==(const VersionDetails& a, const VersionDetails& b) {
  return a.Subject == b.Subject && a.Repo == b.Repo && a.Package == b.Package &&
         a.Version == b.Version;
}

constexpr const char* kPackageForm =
    "Expecting an argument in the form of subject/repository/package";
constexpr const char* kPathForm =
    "Expecting an argument in the form of subject/repository/file-path";

TEST(OventoCoordinates, VersionDetails) {
  struct Case {
    std::string argument;
    std::optional<VersionDetails> want;  // nothing: the parse fails
  };
  const Case cases[] = {
      {"s/r/p/1.0", VersionDetails{"s", "r", "p", "1.0"}},
      {"s/r/p", VersionDetails{"s", "r", "p", ""}},
      {"s/r", VersionDetails{"s", "r", "", ""}},
      {"subj", VersionDetails{}},
      {"", VersionDetails{}},
      {"s/r/p/", VersionDetails{"s", "r", "p", ""}},
      {"s//p/v", VersionDetails{"s", "", "p", "v"}},
      // Typed text is kept as it stands.
      {" S /r#/p;x/1 0", VersionDetails{" S ", "r#", "p;x", "1 0"}},
      {"s/r/p/1.0/x", std::nullopt},
      {"s/r/p/1.0/", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Result<VersionDetails>> got;
    const std::string log =
        testsupport::CaptureStdout([&] { got.emplace(CreateVersionDetails(c.argument)); });
    if (c.want) {
      ASSERT_TRUE(*got) << c.argument;
      EXPECT_TRUE(**got == *c.want) << c.argument;
      EXPECT_EQ(log, "") << c.argument;
    } else {
      ASSERT_FALSE(*got) << c.argument;
      EXPECT_EQ(got->error().message, "Unexpected format for argument: " + c.argument);
      EXPECT_EQ(log, "[Error:] Unexpected format for argument: " + c.argument + "\n");
    }
  }
}

TEST(OventoCoordinates, PackageDetails) {
  Result<VersionDetails> ok = CreatePackageDetails("subj//pkg");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(*ok == (VersionDetails{"subj", "", "pkg", ""}));
  for (const char* bad : {"subj/repo", "subj/repo/pkg/1.0", "subj", "s/r/p/"}) {
    std::optional<Result<VersionDetails>> got;
    testsupport::CaptureStdout([&] { got.emplace(CreatePackageDetails(bad)); });
    ASSERT_FALSE(*got) << bad;
    EXPECT_EQ(got->error().message, kPackageForm) << bad;
  }
}

TEST(OventoCoordinates, PathDetails) {
  struct Case {
    std::string argument;
    std::string subject, repo, path;
  };
  const Case cases[] = {
      {"subj/repo/dir/sub/file.txt", "subj", "repo", "dir/sub/file.txt"},
      {"subj/repo/", "subj", "repo", ""},
      {"s/r/a//b/", "s", "r", "a//b/"},
      {"//x", "", "", "x"},
  };
  for (const Case& c : cases) {
    Result<PathDetails> got = CreatePathDetails(c.argument);
    ASSERT_TRUE(got) << c.argument;
    EXPECT_EQ(got->Subject, c.subject);
    EXPECT_EQ(got->Repo, c.repo);
    EXPECT_EQ(got->Path, c.path);
  }
  for (const char* bad : {"subj/repo", "subj", ""}) {
    std::optional<Result<PathDetails>> got;
    testsupport::CaptureStdout([&] { got.emplace(CreatePathDetails(bad)); });
    ASSERT_FALSE(*got) << bad;
    EXPECT_EQ(got->error().message, kPathForm) << bad;
  }
}

TEST(OventoAddressPaths, EncodeSegmentsAsNames) {
  const VersionDetails plain{"s", "r", "p", "1.0"};
  EXPECT_EQ(*RepoPath(plain), "repos/s/r");
  EXPECT_EQ(*PackagePath(plain), "packages/s/r/p");
  EXPECT_EQ(*VersionPath(plain), "packages/s/r/p/versions/1.0");

  // "?", "#", ";" and "%" would start a query, a fragment or matrix
  // parameters, or an escape; spaces and other bytes cannot be sent as they are.
  const VersionDetails odd{"a b", "C#", "p;x=1", "50%?\xc3\xbc"};
  EXPECT_EQ(*VersionPath(odd), "packages/a%20b/C%23/p%3Bx=1/versions/50%25%3F%C3%BC");

  Result<std::string> file = FilePath({"s", "r", "dir/a b;c.txt"});
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, "s/r/dir/a%20b%3Bc.txt");
}

TEST(OventoAddressPaths, RefuseEmptyAndDotSegments) {
  struct Case {
    VersionDetails details;
    std::string message;
  };
  const std::string why = "\": a path segment may not be empty, \".\" or \"..\"";
  const Case cases[] = {
      {{"", "r", "p", "v"}, "Invalid subject \"" + why},
      {{"s", "..", "p", "v"}, "Invalid repository \"..\"" + why.substr(1)},
      {{"s", "r", ".", "v"}, "Invalid package \".\"" + why.substr(1)},
      {{"s", "r", "p", ""}, "Invalid version \"" + why},
  };
  for (const Case& c : cases) {
    std::optional<Result<std::string>> got;
    const std::string log =
        testsupport::CaptureStdout([&] { got.emplace(VersionPath(c.details)); });
    ASSERT_FALSE(*got) << c.message;
    EXPECT_EQ(got->error().message, c.message);
    EXPECT_EQ(log, "[Error:] " + c.message + "\n");
  }
  for (const char* path : {"", "a//b", "a/../b", "./a", "a/"}) {
    std::optional<Result<std::string>> got;
    testsupport::CaptureStdout([&] { got.emplace(FilePath({"s", "r", path})); });
    ASSERT_FALSE(*got) << path;
    EXPECT_EQ(got->error().message, "Invalid file path \"" + std::string(path) + why) << path;
  }
}

}  // namespace
}  // namespace korvel::ovento::utils
