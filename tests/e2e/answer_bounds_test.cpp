// Answers without a bound, from servers that send more than anyone asked
// for: what is printed streams in bounded memory, what is parsed is refused
// past its cap, and an error answer is read only up to its cap, after which
// the connection is dropped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "ov_fixture.hpp"
#include "utils/cliutils/text.hpp"

namespace korvel::e2e {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testsupport::RawServer;

// A list of records like a listing's answer, about size bytes long.
std::string Records(size_t size) {
  std::string text = "[";
  for (int i = 0; text.size() < size; ++i) {
    if (i > 0) text += ",";
    text += R"({"name":"pkg)" + std::to_string(i) + R"(","labels":["a","b"],"ok":true})";
  }
  return text + "]";
}

// The lines of text that start with "[Error:] ".
std::vector<std::string> ErrorLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, 9, "[Error:] ") == 0) lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Waits, at most 20 s, until the client has closed the connection.
void WaitForClose(int fd) {
  for (int i = 0; i < 200; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char c;
      if (::recv(fd, &c, 1, 0) <= 0) return;
    }
  }
}

// Answers every request with head, then piece over and over until the
// client stops reading or limit bytes of body went out; Sent() counts them.
class EndlessServer {
 public:
  EndlessServer(std::string head, std::string piece, size_t limit)
      : server_([this, head = std::move(head), piece = std::move(piece), limit](
                    int fd, const testsupport::RecordedRequest&) {
          if (!RawServer::WriteAll(fd, head)) return;
          while (sent_ < limit && RawServer::WriteAll(fd, piece)) sent_ += piece.size();
        }) {}

  std::string Url(std::string_view target) const { return server_.Url(target); }
  size_t Sent() const { return sent_; }
  size_t Requests() const { return server_.Requests().size(); }

 private:
  std::atomic<size_t> sent_{0};
  RawServer server_;
};

const std::string kErrorHead =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
constexpr size_t kEndless = size_t{256} << 20;
// What the kernel's socket buffers on loopback may hold beyond what the
// client read: far less than the endless answer.
constexpr size_t kBuffered = size_t{32} << 20;

class AnswerBounds : public OvFixture {
 protected:
  // korvel ov args (with a key) against a server at url instead of the fake.
  ProcessResult OvAt(const std::string& url, std::vector<std::string> args,
                     const std::map<std::string, std::string>& env = {}) const {
    args.insert(args.begin(), "ov");
    args.push_back("--key=K");
    testsupport::ProcessOptions options;
    options.env = {{"KORVEL_CLI_OFFER_CONFIG", "false"},
                   {"KORVEL_CLI_OVENTO_API_URL", url},
                   {"KORVEL_CLI_STALL_TIMEOUT_SECONDS", "1"}};
    options.env.insert(env.begin(), env.end());
    options.cwd = work.path();
    return home.Run(args, options);
  }
};

TEST_F(AnswerBounds, ALongShownAnswerIsLaidOutAsAShortOneIs) {
  const std::string answer = Records(size_t{3} << 20);
  server.On("GET", "/api/packages/s/r/p", Reply::Text(200, answer));
  ProcessResult r = Ov({"ps", "s/r/p", "--key=K"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == "[Info:] Getting package: p\n" + cliutils::IndentJson(answer) + "\n")
      << r.out.substr(0, 200);
}

TEST_F(AnswerBounds, AShownAnswerThatStallsShowsWhatCameAndOneFailureLine) {
  const std::string part = Records(size_t{2} << 20);
  RawServer stalling([&part](int fd, const testsupport::RecordedRequest&) {
    RawServer::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" +
                                part.substr(0, part.size() - 1));
    WaitForClose(fd);
  });
  ProcessResult r = OvAt(stalling.Url("/api/"), {"ps", "s/r/p"});
  EXPECT_EQ(r.status, 1) << r.out.substr(0, 300);
  EXPECT_THAT(r.out, StartsWith("[Info:] Getting package: p\n[\n  {\n    \"name\": \"pkg0\",\n"));
  const std::vector<std::string> errors = ErrorLines(r.out);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_THAT(errors[0], StartsWith("[Error:] The answer broke off ("));
  // The failure stands on a line of its own, after the last record shown.
  EXPECT_THAT(r.out, HasSubstr("\"ok\": true\n  }\n" + errors[0] + "\n"));
}

TEST_F(AnswerBounds, AnErrorAnswerWithoutEndIsReadOnlyUpToItsCap) {
  struct Case {
    std::string service;
    std::vector<std::string> args;
    std::string line;  // how the "[Error:] " line starts
  };
  const Case cases[] = {
      {"ov", {"ps", "s/r/p"}, "[Error:] Ovento response: 500 Internal Server Error"},
      {"ov", {"pd", "s/r/p", "--quiet=true"}, "[Error:] 500 Internal Server Error. xxxx"},
      {"wl",
       {"svi", "add", "n", "--sv-url=http://sv/", "--sv-user=a", "--sv-password=p"},
       "[Error:] 500 Internal Server Error. xxxx"},
  };
  for (const Case& c : cases) {
    EndlessServer endless(kErrorHead, std::string(size_t{64} << 10, 'x'), kEndless);
    ProcessResult r;
    if (c.service == "ov") {
      r = OvAt(endless.Url("/api/"), c.args);
    } else {
      std::vector<std::string> args = c.args;
      args.insert(args.begin(), "wl");
      args.push_back("--url=" + endless.Url("/wl/"));
      testsupport::ProcessOptions options;
      options.env = {{"KORVEL_CLI_OFFER_CONFIG", "false"}};
      r = home.Run(args, options);
    }
    const std::vector<std::string> errors = ErrorLines(r.out);
    ASSERT_EQ(errors.size(), 1u) << c.args[0] << "\n" << r.out.substr(0, 300);
    EXPECT_THAT(errors[0], StartsWith(c.line)) << c.args[0];
    EXPECT_LT(errors[0].size(), size_t{5000}) << c.args[0];
    EXPECT_LT(endless.Sent(), kBuffered) << c.args[0];
  }
}

TEST_F(AnswerBounds, AnErrorAnswerEndedAtItsCapIsNoCutToRetry) {
  EndlessServer endless(kErrorHead, std::string(size_t{64} << 10, 'x'), kEndless);
  ProcessResult r = OvAt(endless.Url("/api/"), {"ps", "s/r/p"},
                         {{"KORVEL_CLI_RETRIES", "2"}, {"KORVEL_CLI_RETRY_WAIT_MS", "10"}});
  // The statuses that ask to try again are declined unread while a retry is
  // left; the last answer is read up to the cap and ends there, unbroken.
  EXPECT_EQ(endless.Requests(), 3u);
  EXPECT_THAT(r.out, HasSubstr("[Info:] GET " + endless.Url("/api/packages/s/r/p") +
                               ": 500 Internal Server Error; attempt 3 of 3 in "));
  const std::vector<std::string> errors = ErrorLines(r.out);
  ASSERT_EQ(errors.size(), 1u) << r.out.substr(0, 300);
  EXPECT_THAT(errors[0], StartsWith("[Error:] Ovento response: 500 Internal Server Error"));
  EXPECT_EQ(r.out.find("broke off"), std::string::npos);
}

TEST_F(AnswerBounds, AHugeErrorMessageIsCutInItsLine) {
  server.On("DELETE", "/api/packages/s/r/p",
            Reply::Text(500, R"({"message": ")" + std::string(size_t{200} << 10, 'm') + "\"}"));
  ProcessResult r = Ov({"pd", "s/r/p", "--quiet=true", "--key=K"});
  const std::vector<std::string> errors = ErrorLines(r.out);
  ASSERT_EQ(errors.size(), 1u) << r.out.substr(0, 300);
  EXPECT_THAT(errors[0], StartsWith("[Error:] 500 Internal Server Error. "));
  EXPECT_LT(errors[0].size(), size_t{5000});
}

TEST_F(AnswerBounds, AFileListPastItsCapIsRefusedWithOneLine) {
  // An empty list padded with blanks: valid JSON, larger than is read.
  server.On("GET", "/api/packages/s/r/p/versions/1.0/files",
            Reply::Text(200, "[" + std::string(size_t{65} << 20, ' ') + "]"));
  ProcessResult r = Ov({"download-ver", "s/r/p/1.0", "--key=K"});
  EXPECT_EQ(r.status, 1) << r.out.substr(0, 300);
  const std::vector<std::string> errors = ErrorLines(r.out);
  ASSERT_EQ(errors.size(), 1u) << r.out.substr(0, 300);
  EXPECT_THAT(errors[0], HasSubstr("the answer is larger than 64 MiB, more than is read"));
}

}  // namespace
}  // namespace korvel::e2e
