// Kept connections and a resumed download against korvel-sandbox.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/digest/digest.hpp"
#include "platform/fileio/fileio.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "sv_sandbox.hpp"
#include "transport/resume.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;

namespace fs = std::filesystem;

// Runs the korvel command against a sandbox server and checks the transferred bytes and the
// printed response lines. The fixture creates the repository main over plain HTTP, and Run adds
// the credentials and server addresses that a command needs. One test uploads and downloads a set
// of files; the other two write a partial file and its resume record by hand, start the download
// and expect it to go on from the bytes already held.
int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1))
    ++n;
  return n;
}

// The same size and seed give the same bytes, because the standard fixes the output of mt19937.
// The tests rely on this to build the expected content again instead of keeping it.
std::string Random(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

std::string Sha1(const std::string& content) {
  digest::DigestStream d;
  d.Update(content);
  return d.Finish()->Sha1;
}

class NetworkSandbox : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox_.Ok()) << "korvel-sandbox did not start";
    api_ = sandbox_.Line("ovento-api");
    download_ = sandbox_.Line("ovento-download");
    // The tests append user/main/file straight to this address, so it has to end in a slash.
    // back() on an empty string is undefined, hence the first check.
    if (!download_.empty() && download_.back() != '/') download_ += "/";
    const size_t hostEnd = api_.find('/', api_.find("//") + 2);
    httplib::Client client(api_.substr(0, hostEnd));
    client.set_basic_auth(sandbox_.user, sandbox_.password);
    auto made = client.Post(api_.substr(hostEnd) + "repos/" + sandbox_.user + "/main", "",
                            "application/json");
    ASSERT_TRUE(made);
    ASSERT_EQ(made->status, 201);
  }

  ProcessResult Run(const TempDir& folder, std::vector<std::string> args,
                    std::map<std::string, std::string> env) {
    if (args[0] == "ov") {
      args.push_back("--user=" + sandbox_.user);
      args.push_back("--key=" + sandbox_.password);
    } else {
      args.push_back("--url=" + sandbox_.Line("stavora"));
      args.push_back("--user=" + sandbox_.user);
      args.push_back("--password=" + sandbox_.password);
    }
    ProcessOptions options;
    options.env = std::move(env);
    // insert() leaves keys that are already there alone, so a value from the test's env wins over
    // these defaults.
    options.env.insert({{"KORVEL_CLI_OFFER_CONFIG", "false"},
                        {"KORVEL_CLI_OVENTO_API_URL", api_},
                        {"KORVEL_CLI_OVENTO_DOWNLOAD_URL", download_}});
    options.cwd = folder.path();
    options.timeout = std::chrono::seconds(120);
    return home_.Run(args, options);
  }

  // GoogleTest builds the fixture anew for each test, so each has its own sandbox object, home and
  // folders. Members are destroyed in reverse order, the sandbox last.
  Sandbox sandbox_;
  KorvelHome home_;
  TempDir up_{"korvel-net-up-"};
  TempDir down_{"korvel-net-down-"};
  std::string api_;
  std::string download_;
};

TEST_F(NetworkSandbox, KeptConnectionsAndRetriesCarryARoundTrip) {
  const std::map<std::string, std::string> env{{"KORVEL_CLI_KEEP_ALIVE", "true"},
                                               {"KORVEL_CLI_RETRIES", "2"},
                                               {"KORVEL_CLI_RETRY_WAIT_MS", "10"}};
  for (int i = 0; i < 20; ++i)
    up_.WriteFile("files/f" + std::to_string(i) + ".bin", Random(4096, i));
  up_.WriteFile("files/big.bin", Random(3u << 20, 99));
  ProcessResult up = Run(up_, {"sv", "upload", "files/(*)", "net-repo/{1}", "--threads=3"}, env);
  ASSERT_EQ(up.status, 0) << up.out;
  EXPECT_THAT(up.out, HasSubstr("Uploaded 21 artifacts to Stavora."));
  ProcessResult down = Run(
      down_, {"sv", "download", "net-repo/", "--threads=3", "--split-count=3", "--min-split=1000"},
      env);
  ASSERT_EQ(down.status, 0) << down.out;
  EXPECT_THAT(down.out, HasSubstr("Downloaded 21 artifacts from Stavora."));
  // Three ranges for big.bin and none for the rest: if the 4096-byte files were split as well, the
  // count would be higher. The 1000 of --min-split therefore cannot mean bytes.
  EXPECT_EQ(Count(down.out, ": 206 Partial Content..."), 3) << down.out;
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(down_.ReadFile("f" + std::to_string(i) + ".bin"), Random(4096, i));
  EXPECT_EQ(down_.ReadFile("big.bin"), Random(3u << 20, 99));
  // Retries are switched on, so a failed request could be repeated and the run still end with
  // status 0; the output must show no such repeat.
  EXPECT_THAT(down.out, testing::Not(HasSubstr("attempt")));
}

TEST_F(NetworkSandbox, AnOvDownloadThroughTheRedirectFetchesOnlyWhatAKeptPartialLacks) {
  const std::string content = Random(3u << 20, 5);
  up_.WriteFile("big.bin", content);
  const std::string subject = sandbox_.user;
  ASSERT_EQ(Run(up_, {"ov", "pc", subject + "/main/tool", "--licenses=MIT"}, {}).status, 0);
  ProcessResult up = Run(up_, {"ov", "upload", "big.bin", subject + "/main/tool/1.0"}, {});
  ASSERT_EQ(up.status, 0) << up.out;

  // What an interrupted run leaves: the first of three ranges on disk.
  const std::string destination = (down_.path() / "big.bin").string();
  const int64_t third = static_cast<int64_t>(content.size() / 3);
  std::string partial = content.substr(0, static_cast<size_t>(third));
  // The partial file has its full length from the start, with zeros where the second and third
  // range belong.
  partial.resize(content.size(), '\0');
  down_.WriteFile(fs::path(transport::PartialPath(destination)).filename().string(), partial);
  // Each range is start, exclusive end and the number of bytes already held. With 3,145,728 bytes
  // a third is 1,048,576, so the first range is complete and the others start at 1,048,576 and
  // 2,097,152 with nothing held.
  transport::ResumeRecord record{
      {download_ + subject + "/main/big.bin", static_cast<int64_t>(content.size()), Sha1(content)},
      {{0, third, third},
       {third, 2 * third, 0},
       {2 * third, static_cast<int64_t>(content.size()), 0}}};
  // open() gets no O_CREAT, so the partial file must have been written before this line.
  fileio::UniqueFd fd(::open(transport::PartialPath(destination).c_str(), O_RDWR));
  ASSERT_TRUE(transport::SaveResumeRecord(fd.get(), transport::RecordPath(destination), record));

  ProcessResult r =
      Run(down_, {"ov", "dlf", subject + "/main/big.bin", "--split-count=3", "--min-split=1"},
          {{"KORVEL_CLI_RESUME", "true"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Count(r.out, "206 Partial Content"), 2) << r.out;
  EXPECT_EQ(down_.ReadFile("big.bin"), content);
  EXPECT_FALSE(fs::exists(transport::PartialPath(destination)));
  EXPECT_FALSE(fs::exists(transport::RecordPath(destination)));
}

TEST_F(NetworkSandbox, AnOvWholeDownloadGoesOnFromTheBytesAKeptPartialHolds) {
  const std::string content = Random(1u << 20, 6);
  up_.WriteFile("whole.bin", content);
  const std::string subject = sandbox_.user;
  ASSERT_EQ(Run(up_, {"ov", "pc", subject + "/main/tool", "--licenses=MIT"}, {}).status, 0);
  ASSERT_EQ(Run(up_, {"ov", "upload", "whole.bin", subject + "/main/tool/1.0"}, {}).status, 0);

  // What an interrupted whole download leaves: its first 300,000 bytes.
  const std::string destination = (down_.path() / "whole.bin").string();
  const int64_t size = static_cast<int64_t>(content.size());
  std::string partial = content.substr(0, 300000);
  partial.resize(content.size(), '\0');
  down_.WriteFile(fs::path(transport::PartialPath(destination)).filename().string(), partial);
  // One range over the whole file stands for a download that was not split. 300,000 of its
  // 1,048,576 bytes are held, which leaves 748,576 to fetch.
  transport::ResumeRecord record{{download_ + subject + "/main/whole.bin", size, Sha1(content)},
                                 {{0, size, 300000}}};
  fileio::UniqueFd fd(::open(transport::PartialPath(destination).c_str(), O_RDWR));
  ASSERT_TRUE(transport::SaveResumeRecord(fd.get(), transport::RecordPath(destination), record));

  ProcessResult r =
      Run(down_, {"ov", "dlf", subject + "/main/whole.bin"}, {{"KORVEL_CLI_RESUME", "true"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Ovento response: 206 Partial Content"));
  EXPECT_EQ(down_.ReadFile("whole.bin"), content);
  EXPECT_FALSE(fs::exists(transport::PartialPath(destination)));
  EXPECT_FALSE(fs::exists(transport::RecordPath(destination)));
}

}  // namespace
}  // namespace korvel::testsupport
