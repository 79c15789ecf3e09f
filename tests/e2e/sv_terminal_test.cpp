// What sv upload and download show on a terminal's stderr (the status line),
// and where the log lines go when KORVEL_CLI_LOG_TO_STDERR asks for stderr.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "e2e/sv_support.hpp"
#include "platform/digest/digest.hpp"
#include "support/tempdir.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::testsupport {
namespace {

using testing::ContainsRegex;
using testing::EndsWith;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// A search answer for one file of content, with its real size and digests.
std::string AnswerFor(const std::string& name, const std::string& content) {
  digest::DigestStream stream;
  stream.Update(content);
  digest::Digests sums = *stream.Finish();
  return R"({"results":[{"repo":"repo","path":"a","name":")" + name + R"(","actual_md5":")" +
         sums.Md5 + R"(","actual_sha1":")" + sums.Sha1 + R"(","size":)" +
         std::to_string(content.size()) + "}]}";
}

class SvTerminal : public testing::Test {
 protected:
  SvTerminal() {
    server.On("GET", "/", Reply::Text(200, "pong"));
    server.On("POST", "/api/search/uql", Reply::Text(200, AnswerFor("x.zip", kContent)));
    server.On("GET", "/repo/a/x.zip",
              [](const RecordedRequest& r) { return Reply::Ranged(kContent, r); });
    server.Fallback([](const RecordedRequest& r) {
      return r.method == "PUT" ? Reply::Text(201, "stored") : Reply::Text(404, "not found");
    });
  }

  // Runs korvel sv args against the fake in a fresh work folder, with stderr
  // on a pseudo-terminal or a pipe, outside CI unless env sets it.
  ProcessResult Run(std::vector<std::string> args, bool terminal,
                    std::map<std::string, std::string> env = {}) const {
    TempDir work("korvel-sv-terminal-");
    work.WriteFile("build/a.zip", kContent);
    work.WriteFile("build/b.zip", kContent);
    args.push_back("--url=" + server.Url("/"));
    ProcessOptions options;
    options.env = std::move(env);
    if (!options.env.contains("CI")) options.unsetEnv.push_back("CI");
    options.cwd = work.path();
    options.stderrTerminal = terminal;
    return RunSv(home, args, options);
  }

  static inline const std::string kContent = std::string(3000, 'k');
  FakeServer server;
  KorvelHome home;
};

TEST_F(SvTerminal, DownloadDrawsItsStatusLineOnATerminalAndClearsIt) {
  ProcessResult shown = Run({"download", "repo/a/*.zip", "out/"}, true);
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  // One file: its own bytes of its size, then its name; every frame is
  // redrawn in place and the last one erased.
  EXPECT_THAT(shown.err, ContainsRegex("\r[0-9]+%  [0-9.]+ [KiB]+ / 2\\.9 KiB.*  x\\.zip\x1b\\[K"));
  EXPECT_THAT(shown.err, EndsWith("\r\x1b[K"));
  EXPECT_THAT(shown.err, Not(HasSubstr("\n")));

  ProcessResult piped = Run({"download", "repo/a/*.zip", "out/"}, false);
  ASSERT_EQ(piped.status, 0) << piped.out << piped.err;
  EXPECT_THAT(piped.err, IsEmpty());
  EXPECT_EQ(shown.out, piped.out);
  EXPECT_THAT(piped.out, HasSubstr("[Info:] Downloaded 1 artifacts from Stavora.\n"));
}

TEST_F(SvTerminal, UploadCountsFilesOnTheStatusLine) {
  ProcessResult shown = Run({"upload", "build/*.zip", "repo/"}, true);
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  EXPECT_THAT(shown.err, ContainsRegex("\r[0-2]/2 files  [0-9]+%  .* / 5\\.9 KiB"));
  EXPECT_THAT(shown.err, EndsWith("\r\x1b[K"));
  EXPECT_THAT(shown.out, HasSubstr("[Info:] Uploaded 2 artifacts to Stavora.\n"));
  EXPECT_THAT(shown.out, Not(HasSubstr("\x1b")));
  EXPECT_THAT(Run({"upload", "build/*.zip", "repo/"}, false).err, IsEmpty());
}

TEST_F(SvTerminal, ARetriedUploadTakesBackTheBytesOfItsBrokenAttempt) {
  auto puts = std::make_shared<std::atomic<int>>(0);
  server.On("PUT", "/repo/a.zip", [puts](const RecordedRequest&) {
    Reply reply = Reply::Text(201, "stored");
    if ((*puts)++ == 0) reply.truncateAt = 0;  // the connection drops after the head
    return reply;
  });
  // The wait before the retry, at least half of 2 s, spans several frames.
  ProcessResult r = Run({"upload", "build/a.zip", "repo/"}, true,
                        {{"KORVEL_CLI_RETRIES", "1"}, {"KORVEL_CLI_RETRY_WAIT_MS", "2000"}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(puts->load(), 2);
  EXPECT_THAT(r.out, HasSubstr("the connection broke; attempt 2 of 2 in "));
  // While the retry waits, the line shows none of the file sent: the first
  // frame alone would show that before anything was read.
  int nothingSent = 0;
  for (const std::string& frame : strings::Split(r.err, '\r'))
    nothingSent += frame.rfind("0%  0 B / 2.9 KiB  a.zip", 0) == 0;
  EXPECT_GE(nothingSent, 3) << r.err;
}

TEST_F(SvTerminal, NoStatusLineInCiAtLevelErrorOrOnADryRun) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {{{"CI", "true"}}, {}},
      {{{"KORVEL_CLI_LOG_LEVEL", "ERROR"}}, {}},
      {{}, {"--dry-run"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"download", "repo/a/*.zip", "out/"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProcessResult r = Run(args, true, c.env);
    EXPECT_EQ(r.status, 0) << r.signal << r.timedOut << r.out << r.err;
    EXPECT_THAT(r.err, IsEmpty()) << testing::PrintToString(c.env);
  }
}

TEST_F(SvTerminal, LogLinesOnStderrLeaveOnlyTheResultsOnStdout) {
  struct Case {
    std::string value;
    bool toStderr;
  };
  const Case cases[] = {{"true", true}, {"1", true}, {"false", false}, {"yes", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ProcessResult r =
        Run({"search", "repo/a/*.zip"}, false, {{"KORVEL_CLI_LOG_TO_STDERR", c.value}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string results = "[\n  {\n    \"path\": \"repo/a/x.zip\"\n  }\n]\n";
    if (c.toStderr) {
      EXPECT_EQ(r.out, results);
      EXPECT_THAT(r.err, HasSubstr("[Info:] Found 1 artifact.\n"));
    } else {
      EXPECT_THAT(r.out, HasSubstr("[Info:] Found 1 artifact.\n" + results));
      EXPECT_THAT(r.err, IsEmpty());
    }
  }
}

TEST_F(SvTerminal, ErrorLinesAndProgressLinesFollowTheLogLinesToStderr) {
  server.On("POST", "/api/search/uql", Reply::Text(500, "broken"));
  ProcessResult failed =
      Run({"search", "repo/a/*.zip"}, false, {{"KORVEL_CLI_LOG_TO_STDERR", "true"}});
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.out, IsEmpty());
  EXPECT_THAT(failed.err, HasSubstr("[Error:] "));

  server.On("POST", "/api/search/uql", Reply::Text(200, AnswerFor("x.zip", kContent)));
  ProcessResult ranges =
      Run({"download", "repo/a/*.zip", "out/", "--split-count=2", "--min-split=1"}, false,
          {{"KORVEL_CLI_LOG_TO_STDERR", "true"}});
  ASSERT_EQ(ranges.status, 0) << ranges.err;
  EXPECT_THAT(ranges.out, IsEmpty());
  EXPECT_THAT(ranges.err, HasSubstr("Done downloading.\n"));
}

}  // namespace
}  // namespace korvel::testsupport
