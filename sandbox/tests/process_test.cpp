// The sandbox as a process: refusing bad command lines, and a crash in the
// middle of an upload.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/sandbox_process.hpp"

using sandboxtest::RunCommand;

namespace {

// Each argument list has one thing wrong. Besides status 2, nothing may appear in the captured
// output, so a caller waiting for start-up lines does not mistake a refusal for a running server.
TEST(ProcessTest, BadCommandLinesAreRefusedWithStatus2) {
  sandboxtest::TempDir dir;
  std::string data = (dir.Path() / "data").string();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--user", "u", "--password", "p"},                     // no data folder
           {"--data", data},                                       // no credentials
           {"--data", data, "--user", "u"},                        // user without password
           {"--data", data, "--api-key", "k", "--port", "70000"},  // port out of range
           {"--data", data, "--api-key", "k", "--port", "x"},      // not a number
           {"--data", data, "--api-key", "k", "--ssh-port", "0"},  // SSH without keys
           {"--data", data, "--api-key", "k", "--bogus"},          // unknown option
           {"--data", data, "--api-key", "k", "--tls-cert",
            "/nonexistent"},  // certificate without key
       }) {
    std::vector<std::string> argv = {SANDBOX_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = RunCommand(argv);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_TRUE(r.out.empty()) << "start-up lines printed for " << ::testing::PrintToString(args);
  }
}

// Writes the request through a raw socket, since an HTTP client would go on to send the whole
// body. A second process on the same folder then has to show no trace of the file.
TEST(ProcessTest, CrashInTheMiddleOfAnUploadLeavesNoItem) {
  sandboxtest::TempDir dir;
  auto data = dir.Path() / "data";
  {
    sandboxtest::SandboxProcess sandbox(data);
    ASSERT_TRUE(sandbox.Running());
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(sandbox.Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Half of a 4 MiB upload, then the server dies.
    std::string head = "PUT " + sandbox.Prefix("stavora") +
                       "repo/crash.bin HTTP/1.1\r\nHost: x\r\n"
                       "X-Korvel-Sva-Api: " +
                       sandbox.apiKey + "\r\nContent-Length: 4194304\r\n\r\n";
    // The header announces 4194304 bytes and only 2097152 follow, so the server is left waiting
    // for the rest.
    std::string half(2 * 1024 * 1024, 'c');
    // MSG_NOSIGNAL turns a connection closed by the server into a failed send, instead of a
    // SIGPIPE that would end the test program.
    ASSERT_EQ(send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(send(fd, half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
    // Wait (bounded) until the partial upload is on disk, so the crash hits it mid-way.
    bool started = false;
    // At most 100 rounds of 50 ms, so about 5 seconds.
    for (int i = 0; i < 100 && !started; ++i) {
      for (const auto& e : std::filesystem::directory_iterator(data / "tmp"))
        started |= e.file_size() > 0;
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(started) << "the upload never reached the disk";
    // Killed while the connection is still open. Closing first would let the server notice the
    // broken upload and tidy up by itself, and no crash would be tested.
    sandbox.Kill();
    close(fd);
  }
  // Starting on the same folder is what clears the leftovers: the file is not found, the search
  // lists nothing and tmp is empty.
  sandboxtest::SandboxProcess again(data);
  ASSERT_TRUE(again.Running());
  auto c = again.Client();
  EXPECT_EQ(c->Get((again.Prefix("stavora") + "repo/crash.bin").c_str())->status, 404);
  auto q =
      c->Post((again.Prefix("stavora") + "api/search/uql").c_str(), "items.find({})", "text/plain");
  EXPECT_EQ(nlohmann::json::parse(q->body)["results"].size(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(data / "tmp")) << "the partial upload was not cleaned up";
}

}  // namespace

namespace {

TEST(ProcessTest, ADataFolderServesOneProcessAtATime) {
  sandboxtest::TempDir dir;
  sandboxtest::SandboxProcess first(dir.Path() / "data");
  ASSERT_TRUE(first.Running());
  // This command line is complete, so the folder already in use is the reason for the refusal. The
  // first process must go on serving.
  auto second =
      RunCommand({SANDBOX_BINARY, "--data", (dir.Path() / "data").string(), "--api-key", "k"});
  EXPECT_EQ(second.status, 2);
  EXPECT_TRUE(second.out.empty());
  EXPECT_EQ(first.Client()->Get(first.Prefix("stavora").c_str())->status, 200);
}

TEST(ProcessTest, ANewDataFolderIsTheOwnersAlone) {
  sandboxtest::TempDir dir;
  sandboxtest::SandboxProcess sandbox(dir.Path() / "new" / "data");
  ASSERT_TRUE(sandbox.Running());
  auto perms = std::filesystem::status(dir.Path() / "new" / "data").permissions();
  // Masks out the owner's bits: 0700 leaves nothing and passes, while 0750 would leave 0050 and
  // fail.
  EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
  EXPECT_EQ(std::filesystem::status(dir.Path() / "new" / "data" / "server.secret").permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

// Stops the server as soon as it reports running, when a stop request could most easily be missed.
// All rounds share one folder, so each stop must also free it for the next start.
TEST(ProcessTest, StopRightAfterStartUpEndsTheProcess) {
  sandboxtest::TempDir dir;
  for (int i = 0; i < 5; ++i) {
    sandboxtest::SandboxProcess sandbox(dir.Path() / "data");
    ASSERT_TRUE(sandbox.Running());
    EXPECT_EQ(sandbox.Stop(), 0) << "round " << i;
  }
}

}  // namespace
