// "panic" mode: a ping that fails on an HTTPS server switches the command to
// the certificates of ~/.korvel/security/, and only to them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sv_sandbox.hpp"
#include "sv_support.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;

ProcessResult PanicSearch(const KorvelHome& home, const FakeServer& server) {
  ProcessOptions options;
  options.env["KORVEL_CLI_ERROR_HANDLING"] = "panic";
  return RunSv(home, {"search", "repo", "--url=" + server.Url("/")}, options);
}

TEST(SvPanicMode, FailedPingSwitchesToTheSecurityFolderCertificates) {
  FakeServer server(FakeServer::Tls::On);
  server.On("POST", "/api/search/uql", Reply::Text(200, R"({"results": []})"));
  KorvelHome home;
  std::filesystem::create_directories(home.Home() / ".korvel" / "security");
  std::ofstream(home.Home() / ".korvel" / "security" / "server.pem")
      << FakeServer::CertificatePem();
  std::ofstream(home.Home() / ".korvel" / "security" / "notes.txt") << "no certificate here";

  ProcessResult r = PanicSearch(home, server);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("[Info:] Pinging Stavora...\nLoading certificates...\n"
                               "[Info:] Done pinging Stavora.\n"));
  EXPECT_THAT(r.out, HasSubstr("\n[]\n"));
  EXPECT_EQ(RequestsOf(server, "POST").size(), 1u);
}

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

TEST(SvPanicMode, RoundTripWithAnHttpsSandboxWhoseCertificateIsInTheSecurityFolder) {
  TempDir tls;
  const std::string cert = tls.Path("cert.pem").string();
  const std::string key = tls.Path("key.pem").string();
  ProcessResult made =
      RunProcess("/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                      key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                                      "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(made.status, 0) << made.err;
  Sandbox sandbox({"--tls-cert", cert, "--tls-key", key});
  ASSERT_TRUE(sandbox.Ok());
  const std::string url = sandbox.Line("stavora");
  ASSERT_EQ(url.rfind("https://", 0), 0u) << url;

  KorvelHome home;
  std::filesystem::create_directories(home.Home() / ".korvel" / "security");
  std::filesystem::copy_file(cert, home.Home() / ".korvel" / "security" / "sandbox.pem");
  ProcessOptions options;
  options.env["KORVEL_CLI_ERROR_HANDLING"] = "panic";
  ProcessResult r = RunSv(home,
                          {"search", "repo", "--url=" + url, "--user=" + sandbox.user,
                           "--password=" + sandbox.password},
                          options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Loading certificates...\n[Info:] Done pinging Stavora.\n"));
  EXPECT_THAT(r.out, HasSubstr("[Info:] Found 0 artifacts.\n[]\n"));
}

TEST(SvPanicMode, ReturnModeLogsTheFailedPingAndGoesOn) {
  FakeServer server(FakeServer::Tls::On);
  KorvelHome home;
  ProcessResult r = RunSv(home, {"search", "repo", "--url=" + server.Url("/")});
  EXPECT_EQ(r.status, 1);
  size_t ping = r.out.find("[Info:] Pinging Stavora...\n[Error:] ");
  ASSERT_NE(ping, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[Info:] Done pinging Stavora.\n", ping), std::string::npos);
}

}  // namespace
}  // namespace korvel::testsupport
