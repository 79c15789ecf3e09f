// The SSH exchange, with the system's OpenSSH client as the peer: a key in an
// authorized-keys file, the server's host key in a known-hosts file.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/sandbox_process.hpp"

using sandboxtest::RunCommand;
using Json = nlohmann::json;

namespace {

class SshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two key pairs without a passphrase: "key" goes into the authorized-keys file below, while
    // "other" stays out of it and serves as the stranger's key.
    for (const char* name : {"key", "other"}) {
      auto r = RunCommand({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "test", "-f",
                           (dir_.Path() / name).string()});
      ASSERT_EQ(r.status, 0) << "ssh-keygen failed";
    }
    // An options prefix and a comment line, as real files have.
    std::ifstream pub(dir_.Path() / "key.pub");
    std::string line;
    std::getline(pub, line);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the server starts and reads it.
    std::ofstream(dir_.Path() / "authorized_keys") << "# the test key\nno-pty " << line << "\n";
    // Port 0 lets the system pick a free port, which keeps parallel runs apart; the tests ask for
    // the actual one through `Url("ssh")`.
    sandbox_ = std::make_unique<sandboxtest::SandboxProcess>(
        dir_.Path() / "data", std::vector<std::string>{"--ssh-port", "0", "--authorized-keys",
                                                       (dir_.Path() / "authorized_keys").string()});
    ASSERT_TRUE(sandbox_->Running());
    // The host key is read only after the server is known to run, because the server puts it into
    // its data folder itself.
    std::ifstream host(dir_.Path() / "data" / "ssh_host_ed25519_key.pub");
    std::string type, key;
    host >> type >> key;
    // OpenSSH looks up a host on a non-standard port as "[address]:port", so without the brackets
    // the strict host key check would find no entry.
    std::ofstream(dir_.Path() / "known_hosts")
        << "[127.0.0.1]:" << sandbox_->Url("ssh") << " " << type << " " << key << "\n";
  }

  sandboxtest::CommandResult Ssh(const std::string& user, const std::string& key,
                                 const std::string& command) {
    // The options cut the client off from the machine it runs on. No user configuration is read,
    // and keys from an agent are not offered, which could otherwise let a login with the "other"
    // key succeed. An unknown host key is an error, and a prompt becomes a failure instead of a
    // hang.
    return RunCommand({"ssh", "-F", "/dev/null", "-o",
                       "UserKnownHostsFile=" + (dir_.Path() / "known_hosts").string(), "-o",
                       "StrictHostKeyChecking=yes", "-o", "IdentitiesOnly=yes", "-o",
                       "BatchMode=yes", "-o", "ConnectTimeout=10", "-i",
                       (dir_.Path() / key).string(), "-p", sandbox_->Url("ssh"),
                       user + "@127.0.0.1", command});
  }

  sandboxtest::TempDir dir_;
  std::unique_ptr<sandboxtest::SandboxProcess> sandbox_;
};

TEST_F(SshTest, AuthenticateHandsOutAddressAndATokenTheHttpSideAccepts) {
  auto r = Ssh("admin", "key", "korvel-authenticate");
  ASSERT_EQ(r.status, 0) << r.out;
  Json answer = Json::parse(r.out);
  EXPECT_EQ(answer["href"], sandbox_->Url("stavora"));
  ASSERT_TRUE(answer["headers"].is_object());
  ASSERT_EQ(answer["headers"].size(), 1u);

  // This client is given no credentials, so the headers from the SSH answer are all that can let
  // it in.
  httplib::Client c("127.0.0.1", sandbox_->Port());
  httplib::Headers headers;
  for (const auto& [name, value] : answer["headers"].items())
    headers.emplace(name, value.get<std::string>());
  auto ok = c.Get(sandbox_->Prefix("stavora").c_str(), headers);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  // One more character spoils the token. The 401 that follows shows that the token's value is
  // checked and that the 200 above was not given to everybody.
  for (auto& h : headers) h.second += "0";
  EXPECT_EQ(c.Get(sandbox_->Prefix("stavora").c_str(), headers)->status, 401);

  // Each exchange hands out a new token.
  EXPECT_NE(Json::parse(Ssh("admin", "key", "korvel-authenticate").out)["headers"],
            answer["headers"]);
}

TEST_F(SshTest, OtherKeysUsersAndCommandsAreRefused) {
  // Each of the three attempts differs from the working call in one point: the key, the user or
  // the command. The empty output shows that no part of an answer, such as a token, got out before
  // the refusal.
  auto wrongKey = Ssh("admin", "other", "korvel-authenticate");
  EXPECT_NE(wrongKey.status, 0);
  EXPECT_TRUE(wrongKey.out.empty());
  auto wrongUser = Ssh("root", "key", "korvel-authenticate");
  EXPECT_NE(wrongUser.status, 0);
  EXPECT_TRUE(wrongUser.out.empty());
  auto wrongCommand = Ssh("admin", "key", "cat /etc/passwd");
  EXPECT_NE(wrongCommand.status, 0);
  EXPECT_TRUE(wrongCommand.out.empty());
}

TEST_F(SshTest, EndedSessionsMakeRoomForNewOnes) {
  // More exchanges, one after another, than sessions may run at once.
  for (int i = 0; i < 36; ++i) {
    auto r = Ssh("admin", "key", "korvel-authenticate");
    ASSERT_EQ(r.status, 0) << "exchange " << i;
  }
}

TEST_F(SshTest, HostKeySurvivesRestart) {
  std::ifstream before(dir_.Path() / "data" / "ssh_host_ed25519_key.pub");
  std::string first((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
  // The first server has to be gone before a second one opens the same data folder.
  EXPECT_EQ(sandbox_->Stop(), 0);
  sandboxtest::SandboxProcess again(
      dir_.Path() / "data",
      {"--ssh-port", "0", "--authorized-keys", (dir_.Path() / "authorized_keys").string()});
  ASSERT_TRUE(again.Running());
  std::ifstream after(dir_.Path() / "data" / "ssh_host_ed25519_key.pub");
  std::string second((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>());
  EXPECT_EQ(first, second);
  // The mask keeps the three group bits of the private key's mode: 0600 passes, 0640 leaves the
  // read bit and fails.
  EXPECT_EQ(std::filesystem::status(dir_.Path() / "data" / "ssh_host_ed25519_key").permissions() &
                std::filesystem::perms::group_all,
            std::filesystem::perms::none);
}

}  // namespace
