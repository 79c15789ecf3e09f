// The certificates of ~/.korvel/security/ are trusted beside the system's
// roots in every mode; in "panic" mode a ping that fails still switches the
// command to those certificates alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "sv_sandbox.hpp"
#include "sv_support.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;
using testing::Not;

// Runs one search in panic mode. The variable is set in the options of this one run, so tests that
// want the default handling call RunSv without options instead.
ProcessResult PanicSearch(const KorvelHome& home, const FakeServer& server) {
  ProcessOptions options;
  options.env["KORVEL_CLI_ERROR_HANDLING"] = "panic";
  return RunSv(home, {"search", "repo", "--url=" + server.Url("/")}, options);
}

// Puts pem into the security folder of home as name.
void AddToSecurityFolder(const KorvelHome& home, const std::string& name, const std::string& pem) {
  // An output stream does not create missing folders, so this has to come first. It does nothing
  // when the folder is already there, which lets a test add several files to one home.
  std::filesystem::create_directories(home.Home() / ".korvel" / "security");
  // The stream is a temporary that closes at the end of the statement, so the whole text is
  // written before the command under test starts.
  std::ofstream(home.Home() / ".korvel" / "security" / name) << pem;
}

TEST(SvPanicMode, FailedPingSwitchesToTheSecurityFolderCertificates) {
  FakeServer server(FakeServer::Tls::On);
  // The certificate is trusted from the start now, so the ping is made to
  // fail otherwise: a redirect loop.
  server.On("GET", "/", Reply::Redirect(302, "/"));
  // An empty result list lets the search that follows the ping succeed and print "[]".
  server.On("POST", "/api/search/uql", Reply::Text(200, R"({"results": []})"));
  KorvelHome home;
  AddToSecurityFolder(home, "server.pem", FakeServer::CertificatePem());
  // A file without a certificate lies beside the real one; exit status 0 shows that loading gets
  // past it.
  AddToSecurityFolder(home, "notes.txt", "no certificate here");

  ProcessResult r = PanicSearch(home, server);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Matched as one string, so the switch has to happen between the two ping lines, with nothing
  // else printed there.
  EXPECT_THAT(r.out, HasSubstr("[Info:] Pinging Stavora...\nLoading certificates...\n"
                               "[Info:] Done pinging Stavora.\n"));
  EXPECT_THAT(r.out, HasSubstr("\n[]\n"));
  EXPECT_EQ(RequestsOf(server, "POST").size(), 1u);
}

// With no security folder the server's certificate cannot be verified, neither for the ping nor
// for the search. The ping still prints its closing line; the search then ends the command with
// status 2 and a message on the error stream, where the default mode ends with status 1.
TEST(SvPanicMode, WithoutTheFolderNothingIsTrustedAndTheFaultEndsTheCommand) {
  FakeServer server(FakeServer::Tls::On);
  server.On("POST", "/api/search/uql", Reply::Text(200, R"({"results": []})"));
  KorvelHome home;
  ProcessResult r = PanicSearch(home, server);
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Info:] Done pinging Stavora.\n"));
  EXPECT_FALSE(r.err.empty());
  EXPECT_TRUE(RequestsOf(server, "POST").empty());
}

TEST(SvSecurityFolder, AnHttpsSandboxSignedByTheFoldersAuthorityIsTrustedInEveryMode) {
  TestAuthority company("korvel company authority");
  // The certificate is issued for the loopback address because a TLS client also compares the host
  // it connects to with the names in the certificate. Trusting the authority alone would not be
  // enough.
  const TlsIdentity identity = company.Issue("IP:127.0.0.1");
  Sandbox sandbox({"--tls-cert", identity.certPath, "--tls-key", identity.keyPath});
  ASSERT_TRUE(sandbox.Ok());
  const std::string url = sandbox.Line("stavora");
  ASSERT_EQ(url.rfind("https://", 0), 0u) << url;
  const std::vector<std::string> login = {"--url=" + url, "--user=" + sandbox.user,
                                          "--password=" + sandbox.password};
  // The arguments are taken by value and extended, so each call appends the login to its own copy.
  auto withLogin = [&login](std::vector<std::string> args) {
    args.insert(args.end(), login.begin(), login.end());
    return args;
  };

  // The empty mode leaves the variable unset and so covers the default handling.
  for (const std::string mode : {"", "panic"}) {
    SCOPED_TRACE("mode \"" + mode + "\"");
    KorvelHome home;
    AddToSecurityFolder(home, "company.pem", company.CertificatePem());
    // Entries that are no certificate files neither stop nor hold up the run.
    const std::filesystem::path folder = home.Home() / ".korvel" / "security";
    std::filesystem::create_directories(folder / "old");
    // Opening a pipe for reading blocks until a writer appears, so a run that tried to read this
    // entry would hang.
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    ProcessOptions options;
    if (!mode.empty()) options.env["KORVEL_CLI_ERROR_HANDLING"] = mode;
    const std::filesystem::path files = home.Root().MakeDir("files-" + mode);
    for (int i = 0; i < 6; ++i)
      std::ofstream(files / ("f" + std::to_string(i) + ".txt")) << "content " << i;

    // Both passes share one sandbox. Separate names, "repo/" and "repopanic/", keep the second
    // download from being satisfied by files of the first pass.
    const std::string repo = "repo" + mode + "/";
    ProcessResult up = RunSv(
        home, withLogin({"upload", (files / "*.txt").string(), repo, "--threads=3"}), options);
    ASSERT_EQ(up.status, 0) << up.out << up.err;
    // The ping went through: no switch, no failure.
    EXPECT_THAT(up.out, HasSubstr("[Info:] Pinging Stavora...\n[Info:] Done pinging Stavora.\n"));
    EXPECT_THAT(up.out, Not(HasSubstr("Loading certificates...")));
    EXPECT_THAT(up.out, HasSubstr("Uploaded 6 artifacts"));

    const std::filesystem::path out = home.Root().MakeDir("out-" + mode);
    ProcessResult down = RunSv(
        home, withLogin({"download", repo + "*", out.string() + "/", "--flat=true", "--threads=3"}),
        options);
    ASSERT_EQ(down.status, 0) << down.out << down.err;
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(home.Root().ReadFile("out-" + mode + "/f" + std::to_string(i) + ".txt"),
                "content " + std::to_string(i));
  }
}

TEST(SvSecurityFolder, AServerOfAnotherAuthorityIsRefusedAsBefore) {
  TestAuthority company("korvel company authority");
  TestAuthority other("korvel other authority");
  FakeServer server(other.Issue("IP:127.0.0.1"));
  KorvelHome home;
  AddToSecurityFolder(home, "company.pem", company.CertificatePem());
  ProcessResult r = RunSv(home, {"search", "repo", "--url=" + server.Url("/")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("[Info:] Pinging Stavora...\n[Error:] GET \"" + server.Url("/") +
                               "\": SSL certificate problem: unable to get local issuer "
                               "certificate\n"));
  // The handshake fails before an HTTP request can be sent, so the server has recorded nothing.
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(SvPanicMode, ReturnModeLogsTheFailedPingAndGoesOn) {
  FakeServer server(FakeServer::Tls::On);
  KorvelHome home;
  ProcessResult r = RunSv(home, {"search", "repo", "--url=" + server.Url("/")});
  EXPECT_EQ(r.status, 1);
  // The position found here is where the next search starts, which proves that the closing ping
  // line comes after the logged failure.
  size_t ping = r.out.find("[Info:] Pinging Stavora...\n[Error:] ");
  ASSERT_NE(ping, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[Info:] Done pinging Stavora.\n", ping), std::string::npos);
}

}  // namespace
}  // namespace korvel::testsupport
