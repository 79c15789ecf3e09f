// Round trips of upload, download and the build commands against korvel-sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "e2e/sv_sandbox.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "transport/httputils.hpp"
#include "utils/ioutils/fileutils.hpp"

namespace korvel::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class SvSandboxTransfer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sandbox.Ok()) << "korvel-sandbox did not start"; }

  // Runs one sv command in cwd. The args must start with the command's name, and all runs of a
  // test share home, which is how build data gathered by one command reaches a later one.
  testsupport::ProcessResult Sv(std::vector<std::string> args, const fs::path& cwd) const {
    args.insert(args.begin(), "sv");
    // After the insertion args[0] is "sv" and args[1] the command. These two commands are run
    // without the server options.
    if (args[1] != "build-collect-env" && args[1] != "build-clean") {
      args.push_back("--url=" + sandbox.Line("stavora"));
      args.push_back("--user=" + sandbox.user);
      args.push_back("--password=" + sandbox.password);
    }
    testsupport::ProcessOptions options;
    options.env["KORVEL_CLI_OFFER_CONFIG"] = "false";
    options.cwd = cwd;
    // Leaves time for the 100 MiB transfers while still ending a run that hangs.
    options.timeout = std::chrono::seconds(120);
    return home.Run(args, options);
  }

  // The sandbox's answer to GET <stavora>/<path>.
  transport::HttpReply Get(const std::string& path) const {
    transport::HttpClientDetails details;
    details.User = sandbox.user;
    details.Password = sandbox.password;
    // The base address and path are joined as they are, so path must not begin with a slash.
    return transport::SendGet(sandbox.Line("stavora") + path, true, details);
  }

  // Writes size bytes that depend only on seed, so a rerun produces the same file. Memory use
  // stays at one block of 2^17 words of 8 bytes, 1 MiB, whatever the size.
  static void WriteRandom(const fs::path& path, size_t size, unsigned seed) {
    fs::create_directories(path.parent_path());
    std::mt19937_64 random(seed);
    std::vector<uint64_t> block(1 << 17);
    std::ofstream out(path, std::ios::binary);
    for (size_t done = 0; done < size;) {
      for (auto& word : block) word = random();
      // The last block may be partial: 20000 bytes take a single round that writes 20000 of the
      // 1048576 bytes generated.
      const size_t n = std::min(size - done, block.size() * sizeof(uint64_t));
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
      done += n;
    }
  }

  static std::string Sha1(const fs::path& path) {
    return ioutils::GetFileDetails(path.string())->Sha1;
  }

  static int Count(const std::string& text, const std::string& needle) {
    int n = 0;
    // The search moves on by one character, so overlapping matches would count too.
    for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
      ++n;
    return n;
  }

  testsupport::Sandbox sandbox;
  testsupport::KorvelHome home;
  // Separate source and target folders, so a file found in dst can only have come from a download.
  testsupport::TempDir src{"korvel-rt-src-"};
  testsupport::TempDir dst{"korvel-rt-dst-"};
};

TEST_F(SvSandboxTransfer, UploadDownloadAndPublishABuild) {
  src.WriteFile("build/a.zip", "first");
  src.WriteFile("build/sub/b.zip", "second");
  WriteRandom(src.Path("build/big.bin"), 100u << 20, 7);

  // The parentheses capture the path below build/ and {1} puts it back, so build/sub/b.zip is
  // stored as rt-repo/sub/b.zip. The build name and number tie the files to the build published
  // further down.
  auto up = Sv({"upload", "build/(*)", "rt-repo/{1}", "--props=stage=rt", "--build-name=rt",
                "--build-number=1"},
               src.path());
  ASSERT_EQ(up.status, 0) << up.out;
  EXPECT_THAT(up.out, HasSubstr("[Info:] Uploaded 3 artifacts to Stavora."));

  // The 100 MiB file comes back in three ranges with the same SHA-1.
  auto down =
      Sv({"download", "rt-repo/", "--props=stage=rt", "--build-name=rt", "--build-number=1"},
         dst.path());
  ASSERT_EQ(down.status, 0) << down.out;
  EXPECT_EQ(Count(down.out, ": 206 Partial Content..."), 3) << down.out;
  EXPECT_THAT(down.out, HasSubstr("Downloaded 3 artifacts from Stavora."));
  // Equal digests show that the ranges were joined in the right order with nothing lost or
  // doubled; a size check alone would miss swapped parts.
  EXPECT_EQ(Sha1(dst.Path("big.bin")), Sha1(src.Path("build/big.bin")));
  EXPECT_EQ(dst.ReadFile("a.zip"), "first");
  EXPECT_EQ(dst.ReadFile("sub/b.zip"), "second");

  // A second download finds every file in place.
  auto again = Sv({"download", "rt-repo/"}, dst.path());
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(Count(again.out, "File already exists locally."), 3) << again.out;
  EXPECT_EQ(Count(again.out, "Stavora response:"), 1) << again.out;  // the query only

  // Another property value selects nothing.
  auto none = Sv({"download", "rt-repo/", "other/", "--props=stage=other"}, dst.path());
  ASSERT_EQ(none.status, 0) << none.out;
  EXPECT_THAT(none.out, HasSubstr("Downloaded 0 artifacts from Stavora."));

  ASSERT_EQ(Sv({"build-collect-env", "rt", "1"}, dst.path()).status, 0);
  // Upload ran in src and download in dst, yet the published module lists files from both, so the
  // gathered data does not hang on the working folder. The include filter lets just one variable
  // through, which the exact comparison of "properties" below relies on.
  auto publish = Sv({"build-publish", "rt", "1", "--env-include=buildInfo.env.HOME"}, dst.path());
  ASSERT_EQ(publish.status, 0) << publish.out;
  EXPECT_THAT(publish.out, HasSubstr("Build successfully deployed."));

  auto stored = Get("api/build/rt/1");
  // The reply is checked first, since stored.response is dereferenced on the next line.
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(stored.response->StatusCode, 200) << stored.body;
  const auto doc = nlohmann::json::parse(stored.body);
  const auto& module = doc["modules"][0];
  EXPECT_EQ(module["id"], "rt");
  // Sets make the comparison independent of the order in which the server lists the entries.
  std::set<std::string> artifacts, deps;
  for (const auto& a : module["artifacts"]) artifacts.insert(a["name"].get<std::string>());
  for (const auto& d : module["dependencies"]) deps.insert(d["id"].get<std::string>());
  // Artifact names leave out the folder: sub/b.zip appears as b.zip.
  EXPECT_EQ(artifacts, (std::set<std::string>{"a.zip", "b.zip", "big.bin"}));
  // The build downloaded the same three files it had uploaded, so dependencies and artifacts carry
  // equal names.
  EXPECT_EQ(deps, artifacts);
  EXPECT_EQ(doc["properties"], (nlohmann::json{{"buildInfo.env.HOME", home.Home().string()}}));
  for (const auto& a : module["artifacts"]) {
    if (a["name"] == "big.bin") {
      // Ties the published record to the local file's bytes, not just to its name.
      EXPECT_EQ(a["sha1"], Sha1(src.Path("build/big.bin")));
    }
  }
}

TEST_F(SvSandboxTransfer, KnownContentIsDeployedByChecksum) {
  WriteRandom(src.Path("x.bin"), 20000, 3);
  // Puts the content on the server under one path, so that the second upload, to another path,
  // finds it already known.
  ASSERT_EQ(Sv({"upload", "x.bin", "rt-repo/one/"}, src.path()).status, 0);
  auto second = Sv({"upload", "x.bin", "rt-repo/two/"}, src.path());
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_THAT(second.out, HasSubstr("(Checksum deploy)"));
  // --flat=true drops the folder, so the file lands as x.bin directly in dst.
  auto down = Sv({"download", "rt-repo/two/x.bin", "--flat=true"}, dst.path());
  ASSERT_EQ(down.status, 0) << down.out;
  // Reading the file back from two/ shows that the checksum deploy left a complete file there.
  EXPECT_EQ(Sha1(dst.Path("x.bin")), Sha1(src.Path("x.bin")));
}

TEST_F(SvSandboxTransfer, NothingMatchedAndNothingCollected) {
  auto r = Sv({"download", "rt-repo/nothing/here.bin"}, dst.path());
  EXPECT_EQ(r.status, 0) << r.out;  // nothing matched: nothing to fetch
  EXPECT_THAT(r.out, HasSubstr("Found 0 artifacts."));
  // This test's home is fresh and no command has gathered anything for build "never", so
  // publishing has to fail, unlike the download above, where an empty match counts as success.
  auto publish = Sv({"build-publish", "never", "9"}, dst.path());
  EXPECT_EQ(publish.status, 1);
  EXPECT_THAT(publish.out,
              HasSubstr("Can't find any files related to build name: \"never\", number: \"9\""));
}

}  // namespace
}  // namespace korvel::e2e
