// Every command family against a server that refuses and against an address
// where nothing listens: each failed request is reported exactly once, and
// the command fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/fake_server.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace korvel::e2e {
namespace {

using testsupport::FakeServer;
using testsupport::ProcessResult;
using testsupport::RawServer;
using testsupport::RecordedRequest;
using testsupport::Reply;

int Count(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// The "[Error:] " lines of out, each once however often it came.
std::vector<std::string> ErrorLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("[Error:] ", 0) == 0) lines.push_back(line);
  return lines;
}

class ReportedOnce : public ::testing::Test {
 protected:
  // Runs korvel with args in the work folder; base is the address every
  // service is given.
  ProcessResult Run(std::vector<std::string> args, const std::string& base) const {
    testsupport::ProcessOptions options;
    options.env = {{"KORVEL_CLI_OFFER_CONFIG", "false"},
                   {"KORVEL_CLI_OVENTO_API_URL", base + "api/"},
                   {"KORVEL_CLI_OVENTO_DOWNLOAD_URL", base + "dl/"}};
    options.cwd = work.path();
    const std::string service = args.front();
    if (service == "sv" && args[1] != "build-collect-env") args.push_back("--url=" + base);
    if (service == "ov") args.push_back("--user=u");
    if (service == "ov") args.push_back("--key=K");
    if (service == "wl") args.insert(args.end(), {"--url=" + base, "--user=wu", "--password=wp"});
    return home.Run(args, options);
  }

  testsupport::KorvelHome home;
  testsupport::TempDir work{"korvel-once-work-"};
};

struct Case {
  std::vector<std::string> args;
  int requests;  // the failing requests the command sends to an address where nothing listens
};

const std::vector<Case>& Commands() {
  // The sv commands ping the server first: one more request that fails.
  static const std::vector<Case> cases = {
      {{"sv", "search", "repo/*"}, 2},
      {{"sv", "upload", "a.txt", "repo/"}, 2},
      {{"sv", "download", "repo/a.txt"}, 2},
      {{"sv", "delete", "repo/a.txt", "--quiet=true"}, 2},
      {{"sv", "move", "repo/a.txt", "other/"}, 2},
      {{"sv", "build-publish", "b", "1"}, 2},
      {{"ov", "package-show", "s/r/p"}, 1},
      {{"ov", "upload", "a.txt", "s/r/p/1.0"}, 1},
      {{"ov", "download-file", "s/r/a.txt"}, 1},
      {{"ov", "logs", "s/r/p"}, 1},
      {{"wl", "svi", "add", "inst1", "--sv-url=http://sv/", "--sv-user=a", "--sv-password=p"}, 1},
      {{"wl", "svi", "remove", "inst1", "--quiet=true"}, 1},
  };
  return cases;
}

TEST_F(ReportedOnce, ARefusedRequestIsShownOnceAndFailsTheCommand) {
  work.WriteFile("a.txt", "content");
  ASSERT_EQ(Run({"sv", "build-collect-env", "b", "1"}, "").status, 0);
  for (const Case& c : Commands()) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    FakeServer server;
    server.On("GET", "/", Reply::Text(200, "pong"));
    server.Fallback([](const RecordedRequest&) {
      return Reply::Text(403, R"({"message":"not for you","errors":[{"message":"not for you"}]})");
    });
    const ProcessResult r = Run(c.args, server.Url("/"));
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_EQ(Count(r.out + r.err, "403 Forbidden"), 1) << r.out << r.err;
  }
}

TEST_F(ReportedOnce, ATransportFailureIsReportedOncePerRequest) {
  work.WriteFile("a.txt", "content");
  ASSERT_EQ(Run({"sv", "build-collect-env", "b", "1"}, "").status, 0);
  const std::string nobody = testsupport::RefusedUrl("/");
  for (const Case& c : Commands()) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ProcessResult r = Run(c.args, nobody);
    EXPECT_EQ(r.status, 1) << r.out;
    const std::vector<std::string> errors = ErrorLines(r.out);
    // One line per failed request (the sv ping's included) and nothing twice:
    // the commands' own summary lines, where they have one, come on top.
    EXPECT_GE(static_cast<int>(errors.size()), c.requests) << r.out;
    int connectLines = 0;
    for (const std::string& line : errors) connectLines += Count(line, "onnect") > 0 ? 1 : 0;
    EXPECT_EQ(connectLines, c.requests) << r.out;
  }
}

// A split download whose server announces the file on HEAD and closes every
// GET unanswered: the failure of the first GET is shown, once.
TEST_F(ReportedOnce, ASplitDownloadWhoseFirstGetIsResetShowsOneError) {
  const std::string size = "6000000";
  RawServer server([&](int fd, const RecordedRequest& r) {
    if (r.method != "HEAD") return;  // closed unanswered
    (void)RawServer::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + size +
                                      "\r\nX-Checksum-Sha1: " + std::string(40, 'a') +
                                      "\r\nConnection: close\r\n\r\n");
  });
  for (const std::string split : {"--split-count=3", "--split-count=0"}) {
    SCOPED_TRACE(split);
    const ProcessResult r = Run({"ov", "download-file", "s/r/big.bin", split}, server.Url("/"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(ErrorLines(r.out).size(), 1u) << r.out;
    EXPECT_FALSE(std::filesystem::exists(work.Path("big.bin")));
  }
}

}  // namespace
}  // namespace korvel::e2e
