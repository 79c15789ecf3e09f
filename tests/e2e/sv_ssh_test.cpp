// The SSH exchange against korvel-sandbox's SSH service: a known host key
// lets the command through with the handed-out address and token; an
// unknown or changed key, a bad key file or a peer that hangs up are
// refused with one clear line.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "sv_sandbox.hpp"
#include "sv_support.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;
using testing::Not;

// Gives the whole file, including its final newline, or an empty string if it cannot be opened.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A client key pair made with ssh-keygen in folder; gives the private key's path.
std::filesystem::path MakeKey(const TempDir& folder, const std::string& name) {
  std::filesystem::path key = folder.Path(name);
  // ssh-keygen writes two files, the private key under name and the public one with ".pub" added;
  // the tests use both.
  ProcessResult made = RunProcess(
      "/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-C", "test", "-f", key.string()});
  EXPECT_EQ(made.status, 0) << made.err;
  return key;
}

// The failed exchange is the one error line: nothing is sent afterwards.
void ExpectOneErrorLine(const ProcessResult& r) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("[Error:] "), r.out.rfind("[Error:] ")) << r.out;
  // The ping is the first request after a successful exchange, so its absence shows that the run
  // stopped before it.
  EXPECT_THAT(r.out, Not(HasSubstr("Pinging")));
}

// The sandbox is held by pointer because it can start only once the client key exists: the file of
// authorized keys is one of its arguments.
class SvSsh : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/ssh-keygen"));
    key_ = MakeKey(home_.Root(), "id_ed25519");
    std::filesystem::path authorized = home_.Root().Path("authorized_keys");
    // Only this key is authorized; a key made later in a test is unknown to the server.
    std::filesystem::copy_file(key_.string() + ".pub", authorized);
    // Port 0 lets the system choose a free port, which is read back from the start-up lines.
    // Waiting for "ssh" instead of the default line makes sure the port has been printed.
    sandbox_ = std::make_unique<Sandbox>(
        std::vector<std::string>{"--ssh-port", "0", "--authorized-keys", authorized.string()},
        "ssh");
    ASSERT_TRUE(sandbox_->Ok());
    port_ = sandbox_->Line("ssh");
    // Ok() looks only at the "stavora" line, so the SSH port needs its own check.
    ASSERT_FALSE(port_.empty());
    std::string url = sandbox_->Line("stavora");
    size_t hostEnd = url.find('/', std::string("http://").size());
    httplib::Client client(url.substr(0, hostEnd));
    // Seeding goes over HTTP with user and password; the sv runs below get only the SSH key.
    client.set_basic_auth(sandbox_->user, sandbox_->password);
    auto put =
        client.Put(url.substr(hostEnd) + "repo/a.zip", "content", "application/octet-stream");
    ASSERT_TRUE(put);
    ASSERT_EQ(put->status, 201);
  }

  void TrustHostKey(const std::string& publicKeyLine) {
    std::filesystem::create_directories(home_.Home() / ".ssh");
    // A host on a port other than 22 is listed as [host]:port. Opening the stream replaces the
    // file, so one entry is listed at a time, and the key line read by Slurp brings its own
    // newline.
    std::ofstream(home_.Home() / ".ssh" / "known_hosts")
        << "[127.0.0.1]:" << port_ << " " << publicKeyLine;
  }
  // Reads the server's public key from its data folder, so trusting it needs no connection first.
  std::string HostKey() const { return Slurp(sandbox_->Data() / "ssh_host_ed25519_key.pub"); }

  ProcessResult Search(const std::filesystem::path& key) {
    return RunSv(home_, {"search", "repo", "--url=ssh://127.0.0.1:" + port_ + "/",
                         "--ssh-key-path=" + key.string()});
  }

  KorvelHome home_;
  std::filesystem::path key_;
  std::unique_ptr<Sandbox> sandbox_;
  std::string port_;
};

TEST_F(SvSsh, KnownHostKeyHandsOutAddressAndHeaders) {
  TrustHostKey(HostKey());
  // No user, password or API key is given: the handed-out token header is
  // what the sandbox accepts on the ping and the query.
  ProcessResult r = Search(key_);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Info:] Performing SSH authentication...\n"
                               "[Info:] SSH authentication successful.\n"
                               "[Info:] Pinging Stavora...\n[Info:] Done pinging Stavora.\n"));
  EXPECT_THAT(r.out, HasSubstr("\"path\": \"repo/a.zip\""));
  // The token handed out by the exchange must not show up in the log.
  EXPECT_THAT(r.out, Not(HasSubstr("Token")));

  // A dry run sends no ping, but the exchange still runs.
  ProcessResult dry =
      RunSv(home_, {"delete", "repo/a.zip", "--dry-run", "--quiet=true",
                    "--url=ssh://127.0.0.1:" + port_ + "/", "--ssh-key-path=" + key_.string()});
  ASSERT_EQ(dry.status, 0) << dry.out;
  EXPECT_THAT(dry.out, HasSubstr("[Info:] SSH authentication successful.\n"));
  EXPECT_THAT(dry.out, HasSubstr("[Info:] [Dry run] Deleting: " + sandbox_->Line("stavora") +
                                 "repo/a.zip\n"));
  EXPECT_THAT(dry.out, Not(HasSubstr("Pinging")));
}

TEST_F(SvSsh, UnknownOrChangedHostKeyIsRefused) {
  // Nothing has called TrustHostKey yet, so this home has no entry for the server.
  ProcessResult unknown = Search(key_);
  ExpectOneErrorLine(unknown);
  EXPECT_THAT(unknown.out,
              HasSubstr("is not listed in " + (home_.Home() / ".ssh" / "known_hosts").string() +
                        "; refusing to connect."));
  EXPECT_THAT(unknown.out, Not(HasSubstr("SSH authentication successful.")));

  // Another ed25519 key under the server's name.
  TrustHostKey(Slurp(key_.string() + ".pub"));
  ProcessResult changed = Search(key_);
  ExpectOneErrorLine(changed);
  EXPECT_THAT(changed.out, HasSubstr("differs from the one listed in"));
  EXPECT_THAT(changed.out, Not(HasSubstr("SSH authentication successful.")));
}

TEST_F(SvSsh, BadOrUnlistedKeysFailWithOneLine) {
  // With the host key trusted, the failures below can only come from the client's key.
  TrustHostKey(HostKey());
  auto notAKey = home_.Root().WriteFile("not-a-key", "hello");
  ProcessResult bad = Search(notAKey);
  ExpectOneErrorLine(bad);
  EXPECT_THAT(bad.out, HasSubstr("[Error:] Could not read the SSH key file " + notAKey.string()));

  // A valid key missing from the authorized keys: it can be read, and the refusal comes from the
  // server.
  std::filesystem::path stranger = MakeKey(home_.Root(), "stranger");
  ProcessResult refused = Search(stranger);
  ExpectOneErrorLine(refused);
  EXPECT_THAT(refused.out, HasSubstr("[Error:] SSH public-key authentication as admin"));
}

TEST(SvSshPeer, PeerThatHangsUpAtOnceEndsWithOneErrorLine) {
  // A bare socket stands in for the server, so this test needs no sandbox.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, so the kernel picks one; getsockname below reads it back for the
  // URL.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening starts before the thread and the client do, so a connection that arrives early waits
  // in the queue.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  std::thread peer([listener] {
    pollfd p{listener, POLLIN, 0};
    // Closes the accepted connection without sending a byte. The 20 s limit lets the thread end,
    // and join return, even if sv never connects.
    if (::poll(&p, 1, 20000) > 0) ::close(::accept(listener, nullptr, nullptr));
  });

  KorvelHome home;
  TempDir keys;
  std::filesystem::path key = MakeKey(keys, "id");
  ProcessResult r =
      RunSv(home, {"search", "repo", "--url=ssh://127.0.0.1:" + std::to_string(port) + "/",
                   "--ssh-key-path=" + key.string()});
  // The thread uses the listener, so it must have finished before the descriptor is closed.
  peer.join();
  ::close(listener);
  ExpectOneErrorLine(r);
  // The run has to end by itself; one stopped by the time limit would not show that the hang-up
  // was noticed.
  EXPECT_FALSE(r.timedOut);
  EXPECT_THAT(r.out, HasSubstr("[Error:] Could not connect to the SSH server at 127.0.0.1:" +
                               std::to_string(port)));
}

}  // namespace
}  // namespace korvel::testsupport
