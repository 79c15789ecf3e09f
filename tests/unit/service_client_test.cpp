#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "service/client.hpp"
#include "support/capture.hpp"
#include "support/fake_server.hpp"
#include "support/tempdir.hpp"

namespace korvel::service {
namespace {

using testsupport::FakeServer;
using testsupport::Reply;

http::Reply Answered(int code, std::string status, std::string body = "") {
  http::Reply reply;
  reply.StatusCode = code;
  reply.Status = std::move(status);
  reply.Body = std::move(body);
  return reply;
}

Client Named(std::string name, MessageReader reader = nullptr) {
  Profile profile;
  profile.Name = std::move(name);
  profile.BaseUrl = "http://h/";
  profile.ReadMessage = reader;
  return Client(std::move(profile));
}

// Answers every request with one scripted head and body, in memory.
class ScriptedExchange : public http::Exchange {
 public:
  http::Outcome Perform(const http::Request& request, http::BodySink& sink,
                        const http::Transport&) override {
    seen.push_back(request);
    http::Outcome outcome;
    http::ResponseHead head;
    head.code = 418;
    head.status = "418 I'm a teapot";
    outcome.head = head;
    if (sink.Begin(head)) (void)sink.Write(body.data(), body.size());
    return outcome;
  }
  std::string body = "{\"message\":\"short and stout\"}";
  std::vector<http::Request> seen;
};

TEST(ServiceClient, WordsRefusalsWithItsName) {
  struct Case {
    std::string name;
    http::Reply reply;
    std::string text;
    int status;
  };
  const Case cases[] = {
      {"Stavora", Answered(404, "404 Not Found"), "Stavora response: 404 Not Found", 404},
      {"Ovento", Answered(409, "409 Conflict"), "Ovento response: 409 Conflict", 409},
  };
  for (const Case& c : cases) {
    const Client client = Named(c.name);
    EXPECT_EQ(client.ResponseText(c.reply), c.text);
    const Error failure = client.StatusFailure(c.reply);
    EXPECT_EQ(failure.message, c.text);
    EXPECT_EQ(failure.kind, ErrorKind::kHttpStatus);
    EXPECT_EQ(failure.status, c.status);
  }
}

TEST(ServiceClient, RefusalReadsTheServersMessageWithTheProfilesReader) {
  MessageReader upper = [](std::string_view body) -> std::optional<std::string> {
    if (body.empty()) return std::nullopt;
    return "said " + std::string(body);
  };
  struct Case {
    MessageReader reader;
    std::string body;
    std::string line;
  };
  const Case cases[] = {
      {upper, "no", "[Error:] 400 Bad Request. said no\n"},
      {upper, "", "[Error:] 400 Bad Request\n"},
      {nullptr, "no", "[Error:] 400 Bad Request\n"},
  };
  for (const Case& c : cases) {
    const Client client = Named("Wardline", c.reader);
    const std::string log = testsupport::CaptureStdout(
        [&] { (void)client.Refuse(Answered(400, "400 Bad Request", c.body)); });
    EXPECT_EQ(log, c.line);
  }
}

TEST(ServiceClient, ReportStatusLogsOnce) {
  const Client client = Named("Ovento");
  std::optional<Error> failure;
  const std::string log = testsupport::CaptureStdout(
      [&] { failure.emplace(client.ReportStatus(Answered(403, "403 Forbidden"))); });
  EXPECT_EQ(failure->message, "Ovento response: 403 Forbidden");
  EXPECT_EQ(log, "[Error:] Ovento response: 403 Forbidden\n");
}

TEST(ServiceClient, EveryVerbReportsAFailedRequestExactlyOnce) {
  Profile profile;
  profile.Name = "Stavora";
  profile.BaseUrl = testsupport::RefusedUrl("/");
  const Client client(profile);
  testsupport::TempDir dir;
  const std::string file = dir.WriteFile("f", "x").string();
  const std::string url = client.BaseUrl() + "x";
  const std::vector<std::pair<std::string, std::function<bool()>>> verbs = {
      {"Send POST", [&] { return client.Send("POST", url, std::string("x")).has_value(); }},
      {"Send DELETE", [&] { return client.Delete("x").has_value(); }},
      {"Head", [&] { return client.Head("x").has_value(); }},
      {"Stream",
       [&] {
         http::DiscardSink sink;
         return client.Stream("POST", url, std::string("q"), sink).has_value();
       }},
      {"Upload", [&] { return client.Upload(file, url).has_value(); }},
      {"HeadFile", [&] { return client.HeadFile(url).has_value(); }},
      {"Download", [&] { return client.Download(url, dir.path().string(), "d").has_value(); }},
  };
  for (const auto& [name, verb] : verbs) {
    SCOPED_TRACE(name);
    bool done = true;
    const auto& call = verb;  // a lambda cannot capture a structured binding under clang 14
    const std::string log = testsupport::CaptureStdout([&] { done = call(); });
    EXPECT_FALSE(done);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(log.rfind("[Error:] ", 0), 0u) << log;
  }
}

TEST(ServiceClient, SendsEachMethodBelowTheBaseAddress) {
  FakeServer server;
  server.Fallback([](const testsupport::RecordedRequest& r) {
    return Reply::Text(r.method == "POST" ? 201 : 200, r.method + " " + r.body);
  });
  Profile profile;
  profile.Name = "Ovento";
  profile.BaseUrl = server.Url("/api/");
  profile.Access.User = "u";
  profile.Access.Password = "k";
  const Client client(profile);

  EXPECT_EQ(client.Get("a")->Body, "GET ");
  EXPECT_EQ(client.Post("b", std::string("{}"))->StatusCode, 201);
  EXPECT_EQ(client.Put("c", std::string("x"))->Body, "PUT x");
  EXPECT_EQ(client.Patch("d", std::string("y"))->Body, "PATCH y");
  EXPECT_EQ(client.Delete("e")->Body, "DELETE ");
  EXPECT_EQ(client.Head("f")->StatusCode, 200);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 6u);
  const char* targets[] = {"/api/a", "/api/b", "/api/c", "/api/d", "/api/e", "/api/f"};
  for (size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].target, targets[i]);
    EXPECT_EQ(requests[i].Header("Authorization"), "Basic dTpr");
  }
}

TEST(ServiceClient, TakesItsExchangeFromTheProfileAndCapsTheBodyKept) {
  auto exchange = std::make_shared<ScriptedExchange>();
  Profile profile;
  profile.Name = "Wardline";
  profile.BaseUrl = "http://wardline.invalid/";
  profile.Access.Headers["Content-Type"] = "application/json";
  profile.Access.Exchange = exchange;
  profile.BodyLimit = 10;
  const Client client(profile);
  Result<http::Reply> reply = client.Post("api/v1/instances", std::string("{}"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->StatusCode, 418);
  EXPECT_EQ(reply->Body, exchange->body.substr(0, 10));
  ASSERT_EQ(exchange->seen.size(), 1u);
  EXPECT_EQ(exchange->seen[0].method, "POST");
  EXPECT_EQ(exchange->seen[0].url, "http://wardline.invalid/api/v1/instances");
  EXPECT_EQ(*http::FindHeader(exchange->seen[0].headers, "Content-Type"), "application/json");
}

}  // namespace
}  // namespace korvel::service
