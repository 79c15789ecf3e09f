// Choosing the files of an upload: targets for a folder root and a file root,
// a target left empty, and the refusal of a second file on one target.
#include "service/collect.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/capture.hpp"
#include "support/scoped.hpp"
#include "support/tempdir.hpp"

namespace korvel::service {
namespace {

using testsupport::TempDir;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Each artifact as {local path, target}, in listing order.
Pairs AsPairs(const std::vector<cliutils::Artifact>& artifacts) {
  // The vector comparison in the tests is sensitive to order, so listing order is part of what
  // they check.
  Pairs out;
  for (const auto& a : artifacts) out.emplace_back(a.LocalPath, a.TargetPath);
  return out;
}

// Drives CollectFiles with one rule per row and compares local paths and targets. A target ending
// in "/" is a folder and gets the file's name, or its whole local path when not flat; other
// targets name the file itself.
TEST(CollectFiles, TargetsOfListedAndSingleFiles) {
  TempDir dir;
  // The patterns are relative, so the working folder must be the temporary one before CollectFiles
  // runs.
  testsupport::ScopedCwd cwd(dir.path());
  dir.WriteFile("build/a.jar", "a");
  dir.WriteFile("build/sub/b.jar", "b");
  dir.WriteFile("build/c.txt", "c");
  // A folder whose name matches *.jar; it appears in no expected list, so matching folders must be
  // skipped.
  dir.MakeDir("build/d.jar");
  struct Row {
    std::string what;
    // Order of the initializers below: pattern, target, folder used when the target is empty,
    // regular expression, recursive, flat.
    CollectRule rule;
    Pairs want;
  };
  // In the recursive row (*) also spans folders: for build/sub/b.jar it captures "sub/b", so
  // libs/{1}.bin gives libs/sub/b.bin. In the regular expression row {1} is "c", which makes the
  // folder docs/c/, and the file name is then added.
  const Row rows[] = {
      {"flat into a folder",
       {"build/*.jar", "libs/", "", false, false, true},
       {{"build/a.jar", "libs/a.jar"}}},
      {"not flat: the trimmed local path",
       {"build/*.jar", "libs/", "", false, false, false},
       {{"build/a.jar", "libs/build/a.jar"}}},
      {"recursive with a placeholder",
       {"build/(*).jar", "libs/{1}.bin", "", false, true, true},
       {{"build/a.jar", "libs/a.bin"}, {"build/sub/b.jar", "libs/sub/b.bin"}}},
      {"empty target: the folder it stands for",
       {"build/*.jar", "", "pool/main/f/foo/", false, false, true},
       {{"build/a.jar", "pool/main/f/foo/a.jar"}}},
      {"empty target, no folder: the name alone",
       {"build/*.jar", "", "", false, false, true},
       {{"build/a.jar", "a.jar"}}},
      {"regular expression",
       {"build/(c)\\.txt", "docs/{1}/", "", true, false, true},
       {{"build/c.txt", "docs/c/c.txt"}}},
      {"single file named by the target",
       {"build/c.txt", "dir/name.txt", "", false, false, true},
       {{"build/c.txt", "dir/name.txt"}}},
      {"single file into a folder",
       {"build/c.txt", "dir/", "", false, false, true},
       {{"build/c.txt", "dir/c.txt"}}},
      {"single file, empty target, not flat",
       {"build/c.txt", "", "pool/", false, false, false},
       {{"build/c.txt", "pool/build/c.txt"}}},
  };
  for (const Row& r : rows) {
    auto artifacts = CollectFiles(r.rule);
    ASSERT_TRUE(artifacts.has_value()) << r.what;
    EXPECT_EQ(AsPairs(*artifacts), r.want) << r.what;
  }
}

// The root is the part of the pattern before the wildcard, here "nowhere". The error must be both
// returned and printed, so it is copied out of the lambda to be checked after the capture ends.
TEST(CollectFiles, MissingRootFails) {
  TempDir dir;
  testsupport::ScopedCwd cwd(dir.path());
  std::optional<Error> failure;
  const std::string out = testsupport::CaptureStdout([&] {
    auto artifacts = CollectFiles({"nowhere/*.jar", "libs/", "", false, true, true});
    if (!artifacts) failure = artifacts.error();
  });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "Path does not exist: nowhere");
  EXPECT_NE(out.find("[Error:] Path does not exist: nowhere"), std::string::npos);
}

// Claims build up in one object, so it must live across the files being compared. The refusal
// names the earlier owner of the target, which means the local path is remembered along with it.
// Equal file names are no conflict in themselves; the target decides.
TEST(TargetClaims, SecondFileOnATargetIsRefused) {
  TargetClaims claims;
  EXPECT_TRUE(claims.Claim({"a/x.jar", "libs/x.jar"}).has_value());
  EXPECT_TRUE(claims.Claim({"a/y.jar", "libs/y.jar"}).has_value());
  std::optional<Error> failure;
  testsupport::CaptureStdout([&] {
    auto claimed = claims.Claim({"b/x.jar", "libs/x.jar"});
    if (!claimed) failure = claimed.error();
  });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message, "Not uploading b/x.jar to libs/x.jar: a/x.jar goes to the same path");
}

}  // namespace
}  // namespace korvel::service
