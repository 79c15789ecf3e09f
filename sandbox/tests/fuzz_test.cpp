// Throws random bytes and mangled requests at every endpoint for a bounded
// time; the server must keep answering.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "support/sandbox_process.hpp"

using sandboxtest::SandboxProcess;
using sandboxtest::TempDir;

namespace {

// Runs a server process and writes raw bytes to its port, since an HTTP client library would not
// send such malformed requests as they are. A normal client on the side checks at intervals that
// the server still serves. One file is stored before the fuzzing and compared at the end.
TEST(FuzzTest, ServerKeepsAnsweringRandomAndMangledRequests) {
  TempDir dir;
  SandboxProcess sandbox(dir.Path() / "data");
  ASSERT_TRUE(sandbox.Running());
  auto client = sandbox.Client();
  ASSERT_EQ(client
                ->Put((sandbox.Prefix("stavora") + "keep/safe.bin").c_str(), std::string(5000, 'z'),
                      "application/octet-stream")
                ->status,
            201);

  // Built up to a whole header line ending in CRLF, so the loop can append it like an entry of
  // headers.
  std::string auth = "Authorization: Basic ";
  {
    // base64 of user:password
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string in = sandbox.user + ":" + sandbox.password, out;
    // Three bytes form one 24-bit group that is cut into four 6-bit indexes. "a:b" is 0x613A62 and
    // gives "YTpi"; "a:" lacks the third byte and gives "YTo=".
    for (size_t i = 0; i < in.size(); i += 3) {
      uint32_t n = static_cast<uint8_t>(in[i]) << 16;
      if (i + 1 < in.size()) n |= static_cast<uint8_t>(in[i + 1]) << 8;
      if (i + 2 < in.size()) n |= static_cast<uint8_t>(in[i + 2]);
      out += table[(n >> 18) & 63];
      out += table[(n >> 12) & 63];
      out += i + 1 < in.size() ? table[(n >> 6) & 63] : '=';
      out += i + 2 < in.size() ? table[n & 63] : '=';
    }
    auth += out + "\r\n";
  }
  const std::vector<std::string> methods = {"GET",    "HEAD",  "PUT",     "POST",
                                            "DELETE", "PATCH", "OPTIONS", "BREW"};
  const std::vector<std::string> paths = {
      sandbox.Prefix("stavora"),
      sandbox.Prefix("stavora") + "repo/file.bin",
      sandbox.Prefix("stavora") + "repo/new.bin;a=1;b",
      sandbox.Prefix("stavora") + "api/search/uql",
      sandbox.Prefix("stavora") + "api/move/repo/file.bin?to=",
      sandbox.Prefix("stavora") + "api/copy/repo/?to=repo2/",
      sandbox.Prefix("stavora") + "api/build/",
      sandbox.Prefix("stavora") + "api/security/encryptedPassword",
      sandbox.Prefix("ovento-api") + "packages/s/r",
      sandbox.Prefix("ovento-api") + "content/s/r/p/1/f.txt;publish=1",
      sandbox.Prefix("ovento-download") + "s/r/f.txt",
      sandbox.Prefix("wardline") + "api/v1/instances",
      "/ovento/signed/x",
      "/nowhere",
  };
  // Up to two of these are drawn for one request, so they may contradict each other or the
  // Content-Length added later. The 20-digit range start does not fit in 64 bits.
  const std::vector<std::string> headers = {
      "Range: bytes=0-10\r\n",
      "Range: bytes=--\r\n",
      "Range: bytes=99999999999999999999-\r\n",
      "Content-Length: 5\r\n",
      "Content-Length: -1\r\n",
      "Content-Length: 99999999\r\n",
      "Transfer-Encoding: chunked\r\n",
      "X-Checksum-Deploy: true\r\n",
      "X-Checksum-Sha1: zz\r\n",
      "Authorization: Basic !!!\r\n",
      "Authorization: Basic\r\n",
      "X-Korvel-Sva-Api: \r\n",
      "Content-Type: application/json\r\n",
  };
  const std::vector<std::string> bodies = {
      "",
      "items.find({",
      "items.find({\"name\":{\"$match\":\"*\"}})",
      "{\"name\":1}",
      "[[[[[[",
      "\x00\xff\xfe",
      "0\r\n\r\n",
      "zzzz\r\n",
  };

  // The fixed seed makes the choices repeatable; how many of them are used before the deadline
  // still depends on speed.
  std::mt19937 gen(12345);
  auto pick = [&](const std::vector<std::string>& v) { return v[gen() % v.size()]; };
  auto randomBytes = [&](size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xff);
    return s;
  };

  int sent = 0, answered = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  // Whichever comes first ends the loop, 3000 requests or four seconds, so a slow machine does not
  // stretch the run.
  while (sent < 3000 && std::chrono::steady_clock::now() < deadline) {
    std::string req;
    // Values 2 and 3 both reach the default, so about half of the requests are plausible ones, a
    // quarter noise and a quarter random paths.
    switch (gen() % 4) {
      case 0:  // pure noise
        req = randomBytes(gen() % 600);
        break;
      case 1: {  // a request line with a random path
        // The random path may hold spaces, line breaks or NUL bytes, so the request line can end
        // early or fall into more than three parts.
        req = pick(methods) + " /" + randomBytes(gen() % 80) + " HTTP/1.1\r\nHost: x\r\n\r\n";
        break;
      }
      default: {  // a plausible request with mangled parts
        std::string path = pick(paths);
        // About a third of the paths get 0 to 19 random bytes appended, which can also break the
        // request line.
        if (gen() % 3 == 0) path += randomBytes(gen() % 20);
        std::string body = gen() % 4 == 0 ? randomBytes(gen() % 300) : pick(bodies);
        req = pick(methods) + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        // About one request in four goes without credentials, so both cases are covered.
        if (gen() % 4 != 0) req += auth;
        for (unsigned i = gen() % 3; i > 0; --i) req += pick(headers);
        // About half of the requests declare the true body length. In the others the body arrives
        // undeclared, or against a length drawn from headers.
        if (gen() % 2) req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        req += "\r\n" + body;
      }
    }
    std::string answer =
        sandboxtest::RawExchange(sandbox.Port(), req, true, std::chrono::seconds(1));
    ++sent;
    // The status code starts at offset 9, right after "HTTP/1.1 ", so "HTTP/1.1 404" gives "404".
    // An exchange without a status line is tolerated and simply not counted as answered.
    if (answer.rfind("HTTP/1.1 ", 0) == 0) {
      ++answered;
      // A fault is never answered as a crash of the handler.
      EXPECT_NE(answer.substr(9, 3), "500") << "request: " << ::testing::PrintToString(req);
    }
    // A server that stops answering is noticed within 200 requests, which narrows down the one
    // that caused it.
    if (sent % 200 == 0) {
      auto ping = client->Get(sandbox.Prefix("stavora").c_str());
      ASSERT_TRUE(ping) << "server stopped answering after " << sent << " requests";
      ASSERT_EQ(ping->status, 200);
    }
  }
  // Guards against a run that passes only because hardly anything was sent or answered.
  EXPECT_GT(sent, 100);
  EXPECT_GT(answered, 0);
  auto ping = client->Get(sandbox.Prefix("stavora").c_str());
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);
  // Data that no fuzzed request addressed is intact.
  EXPECT_EQ(client->Get((sandbox.Prefix("stavora") + "keep/safe.bin").c_str())->body,
            std::string(5000, 'z'));
  EXPECT_EQ(sandbox.Stop(), 0);
}

}  // namespace
