// Round trips of ov upload, download-ver and download-file against
// korvel-sandbox: a version uploaded (and created on the way) comes back
// whole, and a large file comes back in ranges through the download server's
// redirect, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/digest/digest.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "sv_sandbox.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;
using testing::Not;

namespace fs = std::filesystem;

// Uploads files from one folder to a running korvel-sandbox, downloads them into another and
// compares the contents. SetUp must succeed first: it reads the two server addresses from the
// sandbox, creates the repository over HTTP and then the package with the command line, because an
// upload creates a missing version but not a missing package. Both tests then go through Ov, which
// adds the key and points the command at the sandbox. Small files are compared as text and the
// large one by its SHA-1, where a file that cannot be digested gives an empty string.
std::string Sha1Of(const fs::path& path) {
  auto d = digest::DigestFile(path.string());
  return d ? d->digests.Sha1 : std::string();
}

// How often needle occurs in text.
int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa"
  // occurs twice in "aaa".
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
    ++n;
  return n;
}

class OvTransferSandbox : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.Ok()) << "korvel-sandbox did not start";
    api_ = sandbox_.Line("ovento-api");
    download_ = sandbox_.Line("ovento-download");
    ASSERT_FALSE(api_.empty());
    ASSERT_FALSE(download_.empty());
    // The search for the slash that ends the host must skip the two of the scheme: with http they
    // start at 5, so it begins at 7. What follows is the base path, which has to end in a slash
    // because "repos/" is appended directly.
    const size_t hostEnd = api_.find('/', api_.find("//") + 2);
    // The httplib client takes scheme, host and port; the path goes with each request.
    httplib::Client client(api_.substr(0, hostEnd));
    client.set_basic_auth(sandbox_.user, sandbox_.password);
    auto made =
        client.Post(api_.substr(hostEnd) + "repos/" + subject_ + "/main", "", "application/json");
    // The result is empty when no response arrived, so it must be tested before the status is read
    // through it.
    ASSERT_TRUE(made);
    ASSERT_EQ(made->status, 201);
    ASSERT_EQ(Ov(up_, {"pc", subject_ + "/main/tool", "--licenses=MIT"}).status, 0);
  }

  // korvel ov <args> in folder, as the sandbox's user (the subject).
  ProcessResult Ov(const TempDir& folder, std::vector<std::string> args) {
    // The group name has to come before the command, while the key can follow as the last option.
    args.insert(args.begin(), "ov");
    args.push_back("--key=" + sandbox_.password);
    ProcessOptions options;
    // Without the first variable the command could stop to offer a configuration, as nothing is
    // stored in this home.
    options.env = {{"KORVEL_CLI_OFFER_CONFIG", "false"},
                   {"KORVEL_CLI_OVENTO_API_URL", api_},
                   {"KORVEL_CLI_OVENTO_DOWNLOAD_URL", download_}};
    options.cwd = folder.path();
    return home_.Run(args, options);
  }

  std::string Version(const std::string& v) const { return subject_ + "/main/tool/" + v; }

  Sandbox sandbox_;
  KorvelHome home_;
  // Separate folders make sure that a file found after a download was really fetched, not left
  // from the upload.
  TempDir up_{"korvel-ov-up-"};
  TempDir down_{"korvel-ov-down-"};
  // Members are initialised in the order of declaration, so sandbox_ must stay above this line.
  std::string subject_ = sandbox_.user;
  std::string api_;
  std::string download_;
};

TEST_F(OvTransferSandbox, AnUploadedVersionComesBackWhole) {
  up_.WriteFile("dist/tool.tar", "archive");
  up_.WriteFile("dist/docs/readme.txt", "read me");
  // The space and the # have to be escaped in a URL and restored in the local name.
  up_.WriteFile("dist/docs/a b#c.txt", "odd name");
  ProcessResult r = Ov(up_, {"upload", "dist/(*)", Version("1.0"), "files/{1}", "--threads=2"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Info:] Creating version 1.0...\n"));
  EXPECT_THAT(r.out, HasSubstr("[Info:] Uploaded 3 artifacts to Ovento.\n"));

  r = Ov(down_, {"dlv", Version("1.0")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(down_.ReadFile("files/tool.tar"), "archive");
  EXPECT_EQ(down_.ReadFile("files/docs/readme.txt"), "read me");
  EXPECT_EQ(down_.ReadFile("files/docs/a b#c.txt"), "odd name");

  // A second run finds every file in place.
  r = Ov(down_, {"dlv", Version("1.0")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Count(r.out, "File already exists locally: "), 3) << r.out;
  // No status line means that no file was fetched again.
  EXPECT_THAT(r.out, Not(HasSubstr("Ovento response:")));
}

TEST_F(OvTransferSandbox, AHundredMebibyteFileComesBackInRangesThroughTheRedirect) {
  {
    // The inner block closes the stream, so all bytes are on disk before the file is digested and
    // uploaded.
    std::ofstream big(up_.path() / "big.bin", std::ios::binary);
    // A fixed seed gives the same bytes in each run, and random content makes a swapped or
    // repeated range change the digest.
    std::mt19937_64 random(7);
    // 65536 words of 8 bytes make 524288 bytes, and 200 such blocks make 104857600, the size
    // checked below.
    std::vector<uint64_t> block(1 << 16);
    for (int i = 0; i < 200; ++i) {  // 200 blocks of 512 KiB
      for (uint64_t& word : block) word = random();
      big.write(reinterpret_cast<const char*>(block.data()),
                static_cast<std::streamsize>(block.size() * sizeof(uint64_t)));
    }
  }
  const std::string sent = Sha1Of(up_.path() / "big.bin");
  ASSERT_EQ(fs::file_size(up_.path() / "big.bin"), 100u * 1024 * 1024);
  ProcessResult r = Ov(up_, {"upload", "big.bin", Version("2.0")});
  ASSERT_EQ(r.status, 0) << r.out;

  // The upload named no target, so the file lies at the root of the repository and is addressed
  // without package or version.
  r = Ov(down_, {"dlf", subject_ + "/main/big.bin", "--split-count=4"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Sha1Of(down_.path() / "big.bin"), sent);
  // One partial response for each of the four parts shows that the file was really split, which
  // the digest alone would not.
  EXPECT_EQ(Count(r.out, "206 Partial Content"), 4) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Done downloading."));
}

}  // namespace
}  // namespace korvel::testsupport
