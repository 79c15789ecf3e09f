// The request layer against the recording fake server: authentication and
// header rules, redirects, failures and their reporting, TLS.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/http/request.hpp"
#include "platform/http/transport.hpp"
#include "support/capture.hpp"
#include "support/certificates.hpp"
#include "support/fake_server.hpp"
#include "transport/httputils.hpp"

namespace korvel::transport {
namespace {

using testsupport::FakeServer;
using testsupport::RawServer;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::TestAuthority;
using testsupport::TlsIdentity;

HttpClientDetails Details(std::string user, std::string password, std::string key,
                          std::map<std::string, std::string> headers = {}) {
  HttpClientDetails details;
  details.User = std::move(user);
  details.Password = std::move(password);
  details.ApiKey = std::move(key);
  details.Headers = std::move(headers);
  return details;
}

// Runs fn and returns what it wrote on stdout.
std::string Stdout(const std::function<void()>& fn) { return testsupport::CaptureStdout(fn); }

TEST(Send, AuthenticationAgentAndExtraHeaderRules) {
  struct Case {
    std::string name;
    HttpClientDetails details;
    std::string authorization;  // empty: no Authorization header
    std::string apiKey;         // empty: no API key header
    std::string agent;
  };
  const std::vector<Case> cases = {
      {"basic", Details("u", "p", ""), "Basic dTpw", "", "korvelcli/1.5.0"},
      {"api key wins over basic", Details("u", "p", "k1"), "", "k1", "korvelcli/1.5.0"},
      {"user without password sends nothing", Details("u", "", ""), "", "", "korvelcli/1.5.0"},
      {"password without user sends nothing", Details("", "p", ""), "", "", "korvelcli/1.5.0"},
      {"extra User-Agent replaces the agent", Details("", "", "", {{"User-Agent", "other/2"}}), "",
       "", "other/2"},
      {"extra header overrides the API key header",
       Details("", "", "k1", {{"x-korvel-sva-api", "k2"}}), "", "k2", "korvelcli/1.5.0"},
      {"extra Authorization replaces basic", Details("u", "p", "", {{"Authorization", "Bearer t"}}),
       "Bearer t", "", "korvelcli/1.5.0"},
  };
  FakeServer server;
  server.On("GET", "/x", Reply::Text(200, "ok"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearRequests();
    HttpReply reply = SendGet(server.Url("/x"), true, c.details);
    ASSERT_TRUE(reply.ok()) << reply.error->message;
    ASSERT_EQ(server.RequestCount(), 1u);
    RecordedRequest seen = server.Requests()[0];
    EXPECT_EQ(seen.Header("Authorization"), c.authorization);
    EXPECT_EQ(seen.HasHeader("Authorization"), !c.authorization.empty());
    EXPECT_EQ(seen.Header("X-Korvel-Sva-Api"), c.apiKey);
    EXPECT_EQ(seen.HasHeader("X-Korvel-Sva-Api"), !c.apiKey.empty());
    EXPECT_EQ(seen.Header("User-Agent"), c.agent);
    EXPECT_EQ(seen.HeaderCount("User-Agent"), 1u);
    EXPECT_EQ(seen.Header("Connection"), "close");
    // Nothing beyond the rules: no library defaults.
    EXPECT_FALSE(seen.HasHeader("Accept"));
    EXPECT_FALSE(seen.HasHeader("Expect"));
  }
}

TEST(Send, ExtraHeadersAndBodyReachTheServer) {
  FakeServer server;
  server.On("POST", "/api",
            [](const RecordedRequest& r) { return Reply::Text(201, "got " + r.body); });
  HttpReply reply = SendPost(server.Url("/api"), std::string("{\"a\":1}"),
                             Details("", "", "", {{"Content-Type", "application/json"}}));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.response->StatusCode, 201);
  EXPECT_EQ(reply.response->Status, "201 Created");
  EXPECT_EQ(reply.body, "got {\"a\":1}");
  RecordedRequest seen = server.Requests().at(0);
  EXPECT_EQ(seen.body, "{\"a\":1}");
  EXPECT_EQ(seen.Header("Content-Length"), "7");
  EXPECT_EQ(seen.Header("Content-Type"), "application/json");
}

TEST(Send, EmptyBodiesAnnounceTheirLength) {
  FakeServer server;
  server.Fallback([](const RecordedRequest&) { return Reply::Text(200, ""); });
  ASSERT_TRUE(SendPost(server.Url("/p"), std::nullopt, {}).ok());
  ASSERT_TRUE(SendDelete(server.Url("/d"), std::nullopt, {}).ok());
  std::vector<RecordedRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].Header("Content-Length"), "0");
  EXPECT_EQ(seen[1].method, "DELETE");
  EXPECT_FALSE(seen[1].HasHeader("Content-Length"));
}

TEST(Send, ErrorStatusIsAnAnswerNotAFailure) {
  FakeServer server;
  server.On("GET", "/missing", Reply::Text(404, "no such file"));
  std::string out = Stdout([&] {
    HttpReply reply = SendGet(server.Url("/missing"), true, {});
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.response->Status, "404 Not Found");
    EXPECT_EQ(reply.body, "no such file");
  });
  EXPECT_EQ(out, "");
}

TEST(Perform, StreamsTheBodyIntoACallbackAndStopsWhenItRefuses) {
  FakeServer server;
  server.On("GET", "/big", Reply::Text(200, std::string(3 << 20, 'z')));
  size_t received = 0;
  http::CallbackSink counting([&](const char*, size_t size) {
    received += size;
    return true;
  });
  http::Request request{"GET", server.Url("/big"), {{"Connection", "close"}}, {}};
  http::Outcome all = http::Perform(request, counting, *http::DefaultTransport());
  ASSERT_FALSE(all.error) << *all.error;
  EXPECT_EQ(received, size_t{3} << 20);

  http::CallbackSink refusing([](const char*, size_t) { return false; });
  http::Outcome refused = http::Perform(request, refusing, *http::DefaultTransport());
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.bodyFailed);
  EXPECT_NE(refused.error->find("the receiver refused the data"), std::string::npos);
}

TEST(Send, HeadReturnsHeadersWithoutBody) {
  FakeServer server;
  server.On("GET", "/f", Reply::Text(200, "0123456789"));
  HttpReply reply = SendHead(server.Url("/f"), {});
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.response->Header("Content-Length"), "10");
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(server.Requests().at(0).method, "HEAD");
}

TEST(Send, FollowedRedirectCarriesNoneOfTheFirstRequestsHeaders) {
  FakeServer server;
  server.On("GET", "/old", Reply::Redirect(302, "/new?x=1"));
  server.On("GET", "/new", Reply::Text(200, "moved here"));
  HttpReply reply =
      SendGet(server.Url("/old"), true, Details("u", "p", "secret-key", {{"X-Extra", "1"}}));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.response->StatusCode, 200);
  EXPECT_EQ(reply.body, "moved here");
  std::vector<RecordedRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Header("X-Korvel-Sva-Api"), "secret-key");
  EXPECT_EQ(seen[1].target, "/new?x=1");
  for (const char* name : {"Authorization", "X-Korvel-Sva-Api", "X-Extra", "User-Agent"})
    EXPECT_FALSE(seen[1].HasHeader(name)) << name;
}

TEST(Send, RedirectRulesPerMethodAndStatus) {
  struct Case {
    std::string method;
    int status;
    std::string followUp;  // method of the second request; empty: not followed
  };
  const std::vector<Case> cases = {
      {"GET", 301, "GET"},  {"GET", 302, "GET"},   {"GET", 303, "GET"},   {"GET", 307, "GET"},
      {"GET", 308, ""},     {"HEAD", 301, "HEAD"}, {"HEAD", 307, "HEAD"}, {"POST", 302, "GET"},
      {"POST", 303, "GET"}, {"POST", 301, ""},     {"POST", 307, ""},     {"PUT", 301, ""},
      {"PUT", 302, ""},     {"PUT", 303, ""},      {"PUT", 307, ""},      {"PATCH", 302, ""},
      {"DELETE", 302, ""},  {"DELETE", 301, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status));
    FakeServer server;
    server.On(c.method, "/from", Reply::Redirect(c.status, "/to"));
    server.On("*", "/to", Reply::Text(200, "target"));
    std::optional<std::string> body;
    if (c.method == "POST" || c.method == "PUT") body = "payload";
    HttpReply reply = Send(c.method, server.Url("/from"), body, true, {});
    ASSERT_TRUE(reply.ok()) << reply.error->message;
    std::vector<RecordedRequest> seen = server.Requests();
    if (c.followUp.empty()) {
      EXPECT_EQ(seen.size(), 1u);
      EXPECT_EQ(reply.response->StatusCode, c.status);
      // The target of the redirect not followed is handed back.
      EXPECT_EQ(reply.redirectUrl, server.Url("/to"));
    } else {
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[1].method, c.followUp);
      EXPECT_EQ(seen[1].body, "");
      EXPECT_FALSE(seen[1].HasHeader("Content-Length") && seen[1].Header("Content-Length") != "0");
      EXPECT_EQ(reply.response->StatusCode, 200);
    }
  }
}

TEST(Send, FollowsTenRedirectsAndFailsOnTheEleventh) {
  for (int hops : {10, 11}) {
    SCOPED_TRACE(hops);
    FakeServer server;
    for (int i = 0; i < hops; ++i)
      server.On("GET", "/r" + std::to_string(i),
                Reply::Redirect(302, "/r" + std::to_string(i + 1)));
    server.On("GET", "/r" + std::to_string(hops), Reply::Text(200, "end"));
    std::string out = Stdout([&] {
      HttpReply reply = SendGet(server.Url("/r0"), true, {});
      if (hops == 10) {
        ASSERT_TRUE(reply.ok());
        EXPECT_EQ(reply.body, "end");
      } else {
        ASSERT_FALSE(reply.ok());
        EXPECT_NE(reply.error->message.find("stopped after 10 redirects"), std::string::npos);
      }
    });
    EXPECT_EQ(server.RequestCount(), 11u);
    EXPECT_EQ(out.empty(), hops == 10);
  }
}

TEST(Send, RedirectLoopEndsWithOneFailure) {
  FakeServer server;
  server.On("GET", "/loop", Reply::Redirect(301, "/loop"));
  std::string out = Stdout([&] { EXPECT_FALSE(SendGet(server.Url("/loop"), true, {}).ok()); });
  EXPECT_EQ(server.RequestCount(), 11u);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST(Send, NoFollowStopsAtFirstRedirectWithAbsoluteTargetUnlogged) {
  FakeServer server;
  server.On("GET", "/dir/file", Reply::Redirect(302, "../real/file.bin"));
  std::string out = Stdout([&] {
    HttpReply reply = SendGet(server.Url("/dir/file"), false, Details("u", "p", ""));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error->message, "redirect");
    ASSERT_TRUE(reply.response.has_value());
    EXPECT_EQ(reply.response->Status, "302 Found");
    EXPECT_EQ(reply.redirectUrl, server.Url("/real/file.bin"));
    EXPECT_EQ(reply.body, "");
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(server.RequestCount(), 1u);
}

TEST(Send, RefusedPostIsLoggedTwiceGetOnce) {
  std::string url = testsupport::RefusedUrl("/api");
  std::string out = Stdout([&] {
    HttpReply reply = SendPost(url, std::string("x"), {});
    EXPECT_FALSE(reply.ok());
    EXPECT_FALSE(reply.response.has_value());
  });
  size_t first = out.find('\n');
  ASSERT_NE(first, std::string::npos);
  std::string line = out.substr(0, first + 1);
  EXPECT_EQ(line.rfind("[Error:] ", 0), 0u) << out;
  EXPECT_EQ(out, line + line);
  std::string once = Stdout([&] { EXPECT_FALSE(SendGet(url, true, {}).ok()); });
  EXPECT_EQ(std::count(once.begin(), once.end(), '\n'), 1) << once;
}

TEST(Send, InvalidUrlFailsWithoutResponse) {
  for (std::string url : {"not a url", "ftp://127.0.0.1/x", "http://", ""}) {
    SCOPED_TRACE(url);
    std::string out = Stdout([&] {
      HttpReply reply = SendGet(url, true, {});
      EXPECT_FALSE(reply.ok());
      EXPECT_FALSE(reply.response.has_value());
    });
    EXPECT_EQ(out.rfind("[Error:] ", 0), 0u) << out;
  }
}

TEST(Send, FailureTextsNeverShowTheUrlsPassword) {
  FakeServer server;
  const std::string withSecret = "http://user:s3cret@127.0.0.1:" + std::to_string(server.Port());
  server.On("GET", "/loop", Reply::Redirect(302, withSecret + "/loop"));
  const std::vector<std::string> urls = {
      "ftp://user:s3cret@127.0.0.1/x",  // unsupported scheme
      withSecret + "/loop",             // more than 10 redirects
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    std::string message;
    std::string out = Stdout([&] {
      HttpReply reply = SendGet(url, true, {});
      ASSERT_FALSE(reply.ok());
      message = reply.error->message;
    });
    EXPECT_NE(out.find("[Error:] "), std::string::npos);
    EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
  }
}

TEST(Send, HeaderValueWithLineBreakIsRefusedBeforeSending) {
  FakeServer server;
  Stdout([&] {
    HttpReply reply =
        SendGet(server.Url("/x"), true, Details("", "", "", {{"X-A", "v\r\nX-Injected: 1"}}));
    EXPECT_FALSE(reply.ok());
  });
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(Send, UrlsGoOutAsABrowserSendsThem) {
  FakeServer server;
  server.Fallback([](const RecordedRequest&) { return Reply::Text(200, ""); });
  struct Case {
    std::string target;
    std::string sent;
  };
  const std::vector<Case> cases = {
      {"/repo/a b.txt", "/repo/a%20b.txt"},
      {"/repo/\xc3\xa9t\xc3\xa9.zip", "/repo/%C3%A9t%C3%A9.zip"},
      {"/repo/a%2Fb;prop=1;b=x+y/c.zip?to=repo2%2Fx.zip&q=a%20b",
       "/repo/a%2Fb;prop=1;b=x+y/c.zip?to=repo2%2Fx.zip&q=a%20b"},
      {"/a/../b/./c", "/a/../b/./c"},
      {"/q?x=\"<>\"", "/q?x=%22%3C%3E%22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    server.ClearRequests();
    ASSERT_TRUE(SendGet(server.Url(c.target), true, {}).ok());
    EXPECT_EQ(server.Requests().at(0).target, c.sent);
  }
}

TEST(Send, ReasonPhraseWithControlCharactersIsReplacedByTheStandardOne) {
  const std::pair<std::string, std::string> cases[] = {
      {"404 Not \x1b[31mFound", "404 Not Found"},
      {"500 Broken\x7f", "500 Internal Server Error"},
      {"299 Odd \x01", "299"},
      {"409 Taken, sorry", "409 Taken, sorry"},
  };
  for (const auto& [sent, status] : cases) {
    const std::string line = sent;
    RawServer server([&line](int fd, const RecordedRequest&) {
      RawServer::WriteAll(fd, "HTTP/1.1 " + line + "\r\nContent-Length: 0\r\n\r\n");
    });
    HttpReply reply = SendGet(server.Url("/"), true, {});
    ASSERT_TRUE(reply.ok()) << line;
    EXPECT_EQ(reply.response->Status, status);
  }
}

TEST(Send, HugeResponseHeaderFailsInsteadOfGrowing) {
  RawServer server([](int fd, const RecordedRequest&) {
    if (!RawServer::WriteAll(fd, "HTTP/1.1 200 OK\r\nX-Big: ")) return;
    std::string chunk(1 << 20, 'a');
    for (int i = 0; i < 64; ++i)  // up to 64 MiB; the client gives up long before
      if (!RawServer::WriteAll(fd, chunk)) return;
  });
  std::string out = Stdout([&] {
    HttpReply reply = SendGet(server.Url("/"), true, {});
    EXPECT_FALSE(reply.ok());
  });
  // Said as what happened, not as the client running out of memory.
  EXPECT_NE(out.find("the response header is larger than the client accepts (100 KiB)"),
            std::string::npos)
      << out;
}

TEST(Send, TlsVerifiesAgainstTheTransportsRoots) {
  FakeServer server(FakeServer::Tls::On);
  server.On("GET", "/secure", Reply::Text(200, "over tls"));

  Result<std::shared_ptr<http::Transport>> trusting =
      http::Transport::FromPemCertificates({FakeServer::CertificatePem()});
  ASSERT_TRUE(trusting);
  HttpClientDetails details;
  details.Transport = *trusting;
  HttpReply ok = SendGet(server.Url("/secure"), true, details);
  ASSERT_TRUE(ok.ok()) << ok.error->message;
  EXPECT_EQ(ok.body, "over tls");

  Result<std::shared_ptr<http::Transport>> fromFile =
      http::Transport::FromCaFile(FakeServer::CertificatePath());
  ASSERT_TRUE(fromFile);
  details.Transport = *fromFile;
  EXPECT_TRUE(SendGet(server.Url("/secure"), true, details).ok());

  // The system roots do not know the test certificate; an empty pool trusts nothing.
  Result<std::shared_ptr<http::Transport>> empty = http::Transport::FromPemCertificates({});
  ASSERT_TRUE(empty);
  for (std::shared_ptr<http::Transport> transport : {std::shared_ptr<http::Transport>(), *empty}) {
    details.Transport = transport;
    std::string out = Stdout([&] {
      HttpReply reply = SendGet(server.Url("/secure"), true, details);
      ASSERT_FALSE(reply.ok());
      EXPECT_NE(reply.error->message.find("SSL certificate problem"), std::string::npos)
          << reply.error->message;
    });
    EXPECT_NE(out.find("[Error:] "), std::string::npos);
  }
  EXPECT_EQ(server.RequestCount(), 2u);
}

TEST(Send, ManyThreadsShareOneTlsTransport) {
  FakeServer server(FakeServer::Tls::On);
  server.Fallback([](const RecordedRequest& r) { return Reply::Text(200, r.target); });
  Result<std::shared_ptr<http::Transport>> transport =
      http::Transport::FromPemCertificates({FakeServer::CertificatePem()});
  ASSERT_TRUE(transport);
  HttpClientDetails details;
  details.Transport = *transport;
  constexpr int kThreads = 6, kEach = 4;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string target = "/t" + std::to_string(t) + "/" + std::to_string(i);
        HttpReply reply = SendGet(server.Url(target), true, details.Clone());
        if (reply.ok() && reply.body == target) ++good;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), kThreads * kEach);
}

// What GETs of url from several threads over one transport came to: the
// answers that arrived and the failure texts of the others.
struct Tally {
  int ok = 0;
  std::vector<std::string> failures;
};

Tally GetFromThreads(const std::string& url, std::shared_ptr<http::Transport> transport,
                     int threads, int each) {
  HttpClientDetails details;
  details.Transport = std::move(transport);
  Tally tally;
  std::mutex mutex;
  (void)Stdout([&] {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (int i = 0; i < each; ++i) {
          HttpReply reply = SendGet(url, true, details.Clone());
          std::lock_guard<std::mutex> lock(mutex);
          if (reply.ok() && reply.body == "verified") {
            ++tally.ok;
          } else if (!reply.ok()) {
            tally.failures.push_back(reply.error->message);
          }
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
  });
  return tally;
}

TEST(Transport, ExtraCertificatesAreTrustedBesideTheSystemRootsAndNothingElse) {
  TestAuthority company("korvel company authority");
  TestAuthority other("korvel other authority");
  FakeServer signedByCompany(company.Issue("IP:127.0.0.1"));
  FakeServer signedByOther(other.Issue("IP:127.0.0.1"));
  FakeServer otherName(company.Issue("DNS:elsewhere.test"));
  for (FakeServer* server : {&signedByCompany, &signedByOther, &otherName})
    server->On("GET", "/", Reply::Text(200, "verified"));

  struct Case {
    std::string name;
    const FakeServer* server;
    std::shared_ptr<http::Transport> transport;
    std::string failure;  // empty: the answer arrives
  };
  const auto withCompany = http::Transport::WithSystemRootsAnd({company.CertificatePem()});
  const auto systemOnly = http::Transport::WithSystemRootsAnd({});
  const std::string unknownIssuer =
      "SSL certificate problem: unable to get local issuer certificate";
  const std::vector<Case> cases = {
      {"signed by the added authority", &signedByCompany, withCompany, ""},
      {"signed by another authority", &signedByOther, withCompany, unknownIssuer},
      {"host name not in the certificate", &otherName, withCompany,
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
      {"system roots alone", &signedByCompany, systemOnly, unknownIssuer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tally tally = GetFromThreads(c.server->Url("/"), c.transport, 1, 1);
    if (c.failure.empty()) {
      EXPECT_EQ(tally.ok, 1);
      EXPECT_TRUE(tally.failures.empty()) << tally.failures.at(0);
    } else {
      ASSERT_EQ(tally.failures.size(), 1u);
      EXPECT_EQ(tally.failures[0], "GET \"" + c.server->Url("/") + "\": " + c.failure);
    }
  }
}

TEST(Transport, EveryConnectionOfARunIsVerifiedOnEveryThread) {
  TestAuthority company("korvel company authority");
  TestAuthority other("korvel other authority");
  const TlsIdentity good = company.Issue("IP:127.0.0.1");
  const TlsIdentity foreign = other.Issue("IP:127.0.0.1");
  const auto transport = http::Transport::WithSystemRootsAnd({company.CertificatePem()});
  constexpr int kThreads = 4, kEach = 5, kAll = kThreads * kEach;

  auto server = std::make_unique<FakeServer>(good);
  const int port = server->Port();
  const std::string url = server->Url("/");
  auto serve = [&](const TlsIdentity& identity) {
    server.reset();  // the port is free again before the next server takes it
    server = std::make_unique<FakeServer>(identity, port);
    server->On("GET", "/", Reply::Text(200, "verified"));
  };
  serve(good);
  EXPECT_EQ(GetFromThreads(url, transport, kThreads, kEach).ok, kAll);

  // The same address now shows a certificate the run does not trust: no
  // connection may pass on what earlier ones verified.
  serve(foreign);
  Tally refused = GetFromThreads(url, transport, kThreads, kEach);
  EXPECT_EQ(refused.ok, 0);
  ASSERT_EQ(refused.failures.size(), size_t{kAll});
  for (const std::string& failure : refused.failures)
    EXPECT_NE(failure.find("unable to get local issuer certificate"), std::string::npos) << failure;
  EXPECT_EQ(server->RequestCount(), 0u);

  // And a refusal is not remembered either.
  serve(good);
  EXPECT_EQ(GetFromThreads(url, transport, kThreads, kEach).ok, kAll);
}

TEST(EncodeRequestUrl, EncodesOnlyWhatCannotAppearInARequestTarget) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"http://h:1/a b", "http://h:1/a%20b"},
      {"http://h/%41%zz;m=1?a=b&c=%20#frag", "http://h/%41%zz;m=1?a=b&c=%20#frag"},
      {"http://h/\x01\x7f", "http://h/%01%7F"},
      {"https://h/{x}|^`\\", "https://h/%7Bx%7D%7C%5E%60%5C"},
      {"http://h", "http://h"},
  };
  for (const Case& c : cases) EXPECT_EQ(http::EncodeRequestUrl(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace korvel::transport
