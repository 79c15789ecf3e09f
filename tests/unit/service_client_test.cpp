/*
 * Tests the client shared by the services: how it words a refusal with the service's name, and how
 * it sends requests below a base address. The wording tests build replies by hand and need no
 * network. The last test sends one request per method to a local FakeServer and then inspects what
 * arrived.
 */
#include <gtest/gtest.h>

#include <optional>

#include "service/client.hpp"
#include "support/capture.hpp"
#include "support/fake_server.hpp"

namespace korvel::service {
namespace {

using testsupport::FakeServer;
using testsupport::Reply;

// Builds the reply of a server that answered. A default HttpReply, by contrast, has no response at
// all.
transport::HttpReply Answered(int code, std::string status) {
  transport::HttpReply reply;
  reply.response = transport::HttpResponse{code, std::move(status), {}};
  return reply;
}

TEST(ServiceClient, WordsRefusalsWithItsName) {
  struct Case {
    std::string name;
    transport::HttpReply reply;
    std::string text;
    int status;
  };
  // The last case has no response: the text ends after the colon and the status is 0, so wording a
  // failure must not assume that a server answered.
  const Case cases[] = {
      {"Stavora", Answered(404, "404 Not Found"), "Stavora response: 404 Not Found", 404},
      {"Ovento", Answered(409, "409 Conflict"), "Ovento response: 409 Conflict", 409},
      {"Wardline", transport::HttpReply{}, "Wardline response: ", 0},
  };
  for (const Case& c : cases) {
    const Client client(c.name, "http://h/", {});
    EXPECT_EQ(client.ResponseText(c.reply), c.text);
    const Error failure = client.StatusFailure(c.reply);
    EXPECT_EQ(failure.message, c.text);
    EXPECT_EQ(failure.kind, ErrorKind::kHttpStatus);
    EXPECT_EQ(failure.status, c.status);
  }
}

TEST(ServiceClient, ReportStatusLogsOnce) {
  const Client client("Ovento", "http://h/", {});
  // Filled inside the captured lambda and checked after it, so the logged line can be compared
  // with the returned error.
  std::optional<Error> failure;
  const std::string log = testsupport::CaptureStdout(
      [&] { failure.emplace(client.ReportStatus(Answered(403, "403 Forbidden"))); });
  EXPECT_EQ(failure->message, "Ovento response: 403 Forbidden");
  EXPECT_EQ(log, "[Error:] Ovento response: 403 Forbidden\n");
}

TEST(ServiceClient, SendsEachMethodBelowTheBaseAddress) {
  FakeServer server;
  // Echoes method and body, so a reply shows what was sent. POST alone gets 201, which tells its
  // status apart from the rest.
  server.Fallback([](const testsupport::RecordedRequest& r) {
    return Reply::Text(r.method == "POST" ? 201 : 200, r.method + " " + r.body);
  });
  transport::HttpClientDetails auth;
  auth.User = "u";
  auth.Password = "k";
  const Client client("Ovento", server.Url("/api/"), auth);

  EXPECT_EQ(client.Get("a").body, "GET ");
  EXPECT_EQ(client.Post("b", std::string("{}")).response->StatusCode, 201);
  EXPECT_EQ(client.Put("c", std::string("x")).body, "PUT x");
  EXPECT_EQ(client.Patch("d", std::string("y")).body, "PATCH y");
  EXPECT_EQ(client.Delete("e").body, "DELETE ");
  // A reply to HEAD carries no body, so only the status can be checked.
  EXPECT_EQ(client.Head("f").response->StatusCode, 200);

  const auto requests = server.Requests();
  // Must hold before the loop, which indexes the six expected targets by request number.
  ASSERT_EQ(requests.size(), 6u);
  const char* targets[] = {"/api/a", "/api/b", "/api/c", "/api/d", "/api/e", "/api/f"};
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].target, targets[i]);
    // The server never asks for credentials, so they have to go out with each request unprompted.
    EXPECT_EQ(requests[i].Header("Authorization"), "Basic dTpr");
  }
}

}  // namespace
}  // namespace korvel::service
