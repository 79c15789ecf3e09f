#include <gtest/gtest.h>

#include <optional>

#include "ovento/utils/checks.hpp"
#include "platform/http/transport.hpp"
#include "support/capture.hpp"
#include "support/fake_server.hpp"

namespace korvel::ovento::utils {
namespace {

using testsupport::FakeServer;
using testsupport::Reply;

config::OventoDetails Account(const FakeServer& server) {
  config::OventoDetails account;
  account.ApiUrl = server.Url("/api/v1/");
  account.DownloadServerUrl = server.Url("/dl/");
  account.User = "jo";
  account.Key = "secret-key";
  return account;
}

TEST(OventoClient, AuthenticatesWithUserAndKeyOnly) {
  const config::OventoDetails account = Account(FakeServer());
  const service::Client client = OventoClient(account);
  EXPECT_EQ(client.Name(), "Ovento");
  EXPECT_EQ(client.BaseUrl(), account.ApiUrl);
  EXPECT_EQ(client.DownloadUrl(), account.DownloadServerUrl);
  EXPECT_EQ(client.Details().User, "jo");
  EXPECT_EQ(client.Details().Password, "secret-key");
  EXPECT_EQ(client.Details().ApiKey, "");
  EXPECT_TRUE(client.Details().Headers.empty());
  EXPECT_EQ(client.Details().Transport, nullptr);
}

TEST(OventoExistenceChecks, AddressesAndAuthentication) {
  FakeServer server;
  const service::Client client = OventoClient(Account(server));
  const VersionDetails item{"s", "r", "p", "1.0"};
  server.On("HEAD", "/api/v1/repos/s/r", Reply::Text(200, ""));
  server.On("HEAD", "/api/v1/packages/s/r/p", Reply::Text(200, ""));
  server.On("HEAD", "/api/v1/packages/s/r/p/versions/1.0", Reply::Text(200, ""));

  ASSERT_EQ(HeadRepo(item, client)->StatusCode, 200);
  ASSERT_EQ(HeadPackage(item, client)->StatusCode, 200);
  ASSERT_EQ(HeadVersion(item, client)->StatusCode, 200);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].target, "/api/v1/packages/s/r/p/versions/1.0");
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "HEAD");
    // "jo:secret-key" in base64; no API-key header.
    EXPECT_EQ(request.Header("Authorization"), "Basic am86c2VjcmV0LWtleQ==");
    EXPECT_FALSE(request.HasHeader("X-Korvel-Sva-Api"));
  }
}

TEST(OventoExistenceChecks, FoundMissingAndOtherStatuses) {
  FakeServer server;
  const service::Client client = OventoClient(Account(server));
  const VersionDetails item{"s", "r", "p", "1.0"};
  server.On("HEAD", "/api/v1/repos/s/r", Reply::Text(200, ""));
  // Unscripted: the package is missing (404).
  server.On("HEAD", "/api/v1/packages/s/r/p/versions/1.0",
            Reply::Text(500, R"({"message": "broken"})"));

  EXPECT_EQ(IsRepoExist(item, client).value_or(false), true);
  std::optional<Result<bool>> package, version;
  const std::string log = testsupport::CaptureStdout([&] {
    package.emplace(IsPackageExist(item, client));
    version.emplace(IsVersionExist(item, client));
  });
  ASSERT_TRUE(*package);
  EXPECT_FALSE(**package);
  ASSERT_FALSE(*version);
  EXPECT_EQ(version->error().kind, ErrorKind::kHttpStatus);
  EXPECT_EQ(version->error().status, 500);
  EXPECT_EQ(version->error().message, "Ovento response: 500 Internal Server Error");
  EXPECT_EQ(log, "[Error:] Ovento response: 500 Internal Server Error\n");
}

TEST(OventoExistenceChecks, OddNamesAreEncodedAndBadOnesSendNothing) {
  FakeServer server;
  const service::Client client = OventoClient(Account(server));
  server.On("HEAD", "/api/v1/packages/s/C%23/a%3Bb", Reply::Text(200, ""));
  EXPECT_EQ(IsPackageExist({"s", "C#", "a;b", ""}, client).value_or(false), true);

  server.ClearRequests();
  std::optional<Result<bool>> got;
  testsupport::CaptureStdout([&] { got.emplace(IsVersionExist({"s", "r", "p", ".."}, client)); });
  ASSERT_FALSE(*got);
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(OventoExistenceChecks, ClosedConnectionIsATransportFailureWithoutTheKey) {
  // Reads the request and closes the connection without an answer.
  testsupport::RawServer server([](int, const testsupport::RecordedRequest&) {});
  config::OventoDetails account;
  account.ApiUrl = server.Url("/api/v1/");
  account.User = "jo";
  account.Key = "secret-key";
  const service::Client client = OventoClient(account);
  std::optional<Result<bool>> got;
  const std::string log = testsupport::CaptureStdout([&] {
    got.emplace(IsRepoExist({"s", "r", "", ""}, client));
  });
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error().kind, ErrorKind::kTransport);
  EXPECT_NE(log.find("[Error:] "), std::string::npos);
  EXPECT_EQ(log.find("secret-key"), std::string::npos);
}

}  // namespace
}  // namespace korvel::ovento::utils
