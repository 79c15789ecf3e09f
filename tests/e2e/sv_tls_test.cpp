// "panic" mode: a ping that fails on an HTTPS server switches the command to
// the certificates of ~/.korvel/security/, and only to them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
  std::ofstream(home.Home() / ".korvel" / "security" / "server.pem") << FakeServer::CertificatePem();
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
