// Kept connections, retries and resumed downloads, as a user switches them
// on with KORVEL_CLI_KEEP_ALIVE, KORVEL_CLI_RETRIES and KORVEL_CLI_RESUME.
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "e2e/sv_fixture.hpp"
#include "platform/digest/digest.hpp"

namespace korvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ProcessResult;
using testsupport::RawServer;

// Three retries make four attempts in all, which is why the messages below count "of 4". The wait
// of 10 ms keeps the tests quick.
const std::map<std::string, std::string> kRetries{{"KORVEL_CLI_RETRIES", "3"},
                                                  {"KORVEL_CLI_RETRY_WAIT_MS", "10"}};

// Makes repeatable bytes that vary with their position, so a range written to the wrong place
// changes the content. The seed shifts the sequence: Blob(3000, 7) has the size of Blob(3000) but
// other bytes, which makes it a changed file that its length does not give away.
std::string Blob(size_t size, unsigned seed = 0) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(((i + seed) * 2654435761u) >> 13);
  return s;
}

// Gives the sum that the query answer announces as actual_sha1, made with the program's own digest
// code.
std::string Sha1(const std::string& content) {
  digest::DigestStream d;
  d.Update(content);
  return d.Finish()->Sha1;
}

// Adds a repository with a single file to the fixture. Serve sets both the query answer and the
// file's handler, and a test calls it again to change the server's behaviour between two runs.
// Ranges and Hidden then show what was asked for and what was left behind.
class SvNetwork : public SvFixture {
 protected:
  // Answers every query with one file a.bin of content at repo/a.bin (with
  // its SHA-1 unless withSha1 is false), which handler serves.
  void Serve(const std::string& content, testsupport::Handler handler, bool withSha1 = true) {
    // The sum and size come from content, whatever the handler really sends. Tests use this to
    // announce one file and serve the bytes of another.
    const std::string sha1 = withSha1 ? R"("actual_sha1":")" + Sha1(content) + R"(",)" : "";
    server.On("POST", "/api/search/uql",
              Reply::Text(200, R"({"results":[{"repo":"repo","path":".","name":"a.bin",)" + sha1 +
                                   R"("size":)" + std::to_string(content.size()) + "}]}"));
    server.On("GET", "/repo/a.bin", std::move(handler));
  }

  // The Range headers of the file's GET requests, in arrival order.
  std::vector<std::string> Ranges() const {
    // A request without a Range header adds an empty string, so the length of the result is also
    // the number of GET requests for the file. HEAD requests are not in it.
    std::vector<std::string> out;
    for (const RecordedRequest& r : Calls("GET"))
      if (r.path == "/repo/a.bin") out.push_back(r.Header("Range"));
    return out;
  }

  std::string Local(const std::string& relative) const { return work.ReadFile(relative); }

  // Files in the work folder whose names start with ".".
  std::set<std::string> Hidden() const {
    // Looks in out/ under the work folder and not in the work folder itself. The folder has to
    // exist, because this form of the iterator throws when it cannot open it.
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(work.Path("out")))
      if (e.path().filename().string()[0] == '.') out.insert(e.path().filename().string());
    return out;
  }
};

// A handler that answers the first `failures` requests with failure and the
// rest with the file (ranges served).
testsupport::Handler FailingFirst(int failures, Reply failure, const std::string& content) {
  // The counter is shared because the handler is copied when it is stored, and every copy has to
  // count on. It is never reset, so each run that should see the failures needs a new handler.
  auto seen = std::make_shared<std::atomic<int>>(0);
  return [=](const RecordedRequest& r) {
    return (*seen)++ < failures ? failure : Reply::Ranged(content, r);
  };
}

// Runs the same download twice for each kind of failure: without the variables the first bad
// status ends it, with them the third request succeeds.
TEST_F(SvNetwork, TryAgainStatusesAreRetriedOnlyWhenAsked) {
  const std::string content = Blob(2000);
  struct Row {
    const char* what;
    Reply failure;
  };
  Reply limited = Reply::Text(429, "slow down");
  limited.headers = {{"Retry-After", "1"}};
  const Row rows[] = {{"503 twice", Reply::Text(503, "busy")}, {"429 with Retry-After", limited}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Serve(content, FailingFirst(2, row.failure, content));
    server.ClearRequests();
    ProcessResult once = Sv({"download", "repo/a.bin", "out/"});
    EXPECT_EQ(once.status, 1) << once.out;
    EXPECT_EQ(Ranges().size(), 1u);
    EXPECT_FALSE(fs::exists(work.Path("out/a.bin")));

    // A new handler starts the count again. With the old one the failure already used up by the
    // first run would be missing here.
    Serve(content, FailingFirst(2, row.failure, content));
    server.ClearRequests();
    ProcessResult retried = Sv({"download", "repo/a.bin", "out/"}, kRetries);
    ASSERT_EQ(retried.status, 0) << retried.out;
    EXPECT_EQ(Local("out/a.bin"), content);
    // Two refusals and one success make three requests, so attempts 2 and 3 are announced and
    // attempt 4 is not.
    EXPECT_EQ(Ranges().size(), 3u);
    const std::string status = std::to_string(row.failure.status);
    EXPECT_THAT(retried.out, HasSubstr("[Info:] GET " + server.Url("/repo/a.bin") + ": " + status));
    EXPECT_THAT(retried.out, HasSubstr("; attempt 2 of 4 in "));
    EXPECT_THAT(retried.out, HasSubstr("; attempt 3 of 4 in "));
    EXPECT_THAT(retried.out, Not(HasSubstr("attempt 4 of 4")));
    // The next row begins by checking that a failed download leaves no file, which this one would
    // spoil.
    fs::remove(work.Path("out/a.bin"));
  }
}

// The ranges of one download retried for a status: each line names its range,
// as the lines of a range cut short do, so that no two read the same.
TEST_F(SvNetwork, ARetryOfARangeNamesItsRange) {
  // 3000 bytes in three parts give ranges of 1000 bytes each.
  const std::string content = Blob(3000);
  auto refused = std::make_shared<std::mutex>();
  auto seen = std::make_shared<std::set<std::string>>();
  Serve(content, [content, refused, seen](const RecordedRequest& r) {
    std::lock_guard<std::mutex> lock(*refused);
    // The insert succeeds just for a Range value not seen before, so each range is refused once
    // and served the next time. The mutex is needed because the ranges may be asked for at the
    // same time.
    if (seen->insert(r.Header("Range")).second) return Reply::Text(503, "busy");
    return Reply::Ranged(content, r);
  });
  ProcessResult r =
      Sv({"download", "repo/a.bin", "out/", "--split-count=3", "--min-split=1"}, kRetries);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Local("out/a.bin"), content);
  for (const char* range : {"bytes=0-999", "bytes=1000-1999", "bytes=2000-2999"}) {
    EXPECT_EQ(Count(r.out, "[Info:] GET " + server.Url("/repo/a.bin") + " (Range " + range +
                               "): 503 Service Unavailable; attempt 2 of 4 in "),
              1)
        << r.out;
  }
}

// One request and three retries make four, and after the last one the usual error appears once and
// not once for each attempt.
TEST_F(SvNetwork, UsedUpRetriesEndInTheFailureOfToday) {
  const std::string content = Blob(100);
  Serve(content, [](const RecordedRequest&) { return Reply::Text(503, "busy"); });
  ProcessResult r = Sv({"download", "repo/a.bin", "out/"}, kRetries);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(Ranges().size(), 4u);
  EXPECT_EQ(Count(r.out, "[Error:] Stavora response: 503 Service Unavailable"), 1) << r.out;
}

// A 404 does not pass with waiting, so even with retries switched on the file is asked for a
// single time.
TEST_F(SvNetwork, OtherStatusesAreNeverRetried) {
  Serve("x", [](const RecordedRequest&) { return Reply::Text(404, "gone"); });
  ProcessResult r = Sv({"download", "repo/a.bin", "out/"}, kRetries);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(Ranges().size(), 1u);
}

// The 503 that a download would try again is final here. A copy changes the server, and a failed
// answer does not tell whether the change was made, so a second request could repeat it.
TEST_F(SvNetwork, ACopyIsNeverSentTwice) {
  server.On("POST", "/api/copy/repo/a.zip", Reply::Text(503, "busy"));
  ProcessResult r = Sv({"copy", "repo/a.zip", "repo2/"}, kRetries);
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_EQ(Calls("POST").size(), 1u);
  EXPECT_THAT(r.out, Not(HasSubstr("attempt")));
}

// The first PUT is refused after its body was sent. The second must carry all 5000 bytes, which
// fails if the upload goes on reading the file from where the first attempt stopped.
TEST_F(SvNetwork, AnUploadSendsTheWholeFileAgain) {
  const std::string content = Blob(5000);
  work.WriteFile("up.bin", content);
  auto seen = std::make_shared<std::atomic<int>>(0);
  server.On("PUT", "/repo/up.bin", [seen](const RecordedRequest&) {
    return (*seen)++ == 0 ? Reply::Text(502, "bad gateway") : Reply::Text(201, "{}");
  });
  ProcessResult r = Sv({"upload", "up.bin", "repo/"}, kRetries);
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<RecordedRequest> puts = Calls("PUT");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[1].body, content);
}

// Uses a raw server that can close the connection without answering. The search goes out even when
// the ping has failed, so the run without retries makes two dropped requests.
TEST_F(SvNetwork, AConnectionDroppedBeforeTheAnswerIsRetried) {
  auto seen = std::make_shared<std::atomic<int>>(0);
  RawServer raw([seen](int fd, const RecordedRequest& r) {
    if ((*seen)++ < 2) return;  // closed without a byte of answer
    const std::string body = r.method == "POST" ? R"({"results":[]})" : "OK";
    RawServer::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body);
  });
  testsupport::ProcessOptions options;
  options.env = {{"KORVEL_CLI_OFFER_CONFIG", "false"}};
  const std::vector<std::string> search{"sv", "search", "repo/*", "--url=" + raw.Url("/")};
  ProcessResult once = home.Run(search, options);
  EXPECT_EQ(once.status, 1) << once.out;
  EXPECT_EQ(raw.Requests().size(), 2u) << "the ping and the search, each dropped";

  *seen = 0;
  options.env.insert(kRetries.begin(), kRetries.end());
  ProcessResult retried = home.Run(search, options);
  ASSERT_EQ(retried.status, 0) << retried.out;
  // The count starts again from 0 for this run: the ping is dropped twice and answered on its
  // third attempt, and the search then succeeds at once. The raw server still holds the two
  // requests of the first run, hence 2 plus 4.
  EXPECT_THAT(retried.out, HasSubstr("[Info:] GET " + raw.Url("/") +
                                     ": the connection broke; attempt 3 of 4 in "));
  EXPECT_EQ(raw.Requests().size(), 2u + 4u) << "the ping three times, then the search";
}

TEST_F(SvNetwork, ARangeCutShortGoesOnFromItsLastByte) {
  const std::string content = Blob(3000);
  // Builds a handler that cuts the middle range once after 500 bytes. Each call gets its own
  // counter, so the second run meets the same break as the first.
  auto cut = [content](std::shared_ptr<std::atomic<int>> seen) {
    return [content, seen](const RecordedRequest& r) {
      Reply reply = Reply::Ranged(content, r);
      if (r.Header("Range") == "bytes=1000-1999" && (*seen)++ == 0) reply.truncateAt = 500;
      return reply;
    };
  };
  Serve(content, cut(std::make_shared<std::atomic<int>>(0)));
  ProcessResult once = Sv({"download", "repo/a.bin", "out/", "--split-count=3", "--min-split=1"});
  EXPECT_EQ(once.status, 1) << once.out;
  EXPECT_FALSE(fs::exists(work.Path("out/a.bin")));

  Serve(content, cut(std::make_shared<std::atomic<int>>(0)));
  server.ClearRequests();
  ProcessResult retried =
      Sv({"download", "repo/a.bin", "out/", "--split-count=3", "--min-split=1"}, kRetries);
  ASSERT_EQ(retried.status, 0) << retried.out;
  EXPECT_EQ(Local("out/a.bin"), content);
  std::vector<std::string> ranges = Ranges();
  // The ranges are fetched side by side and may arrive in any order. Of bytes 1000 to 1999 the
  // first 500 arrived, so the retry asks for 1500-1999.
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-999", "bytes=1000-1999", "bytes=1500-1999",
                                              "bytes=2000-2999"}));
}

// The first request asks for the whole file and has no Range header. After 1500 of 4000 bytes the
// retry turns into a range request for the rest, 1500-3999.
TEST_F(SvNetwork, AWholeDownloadCutShortGoesOnWhereTheServerServesRanges) {
  const std::string content = Blob(4000);
  auto seen = std::make_shared<std::atomic<int>>(0);
  Serve(content, [content, seen](const RecordedRequest& r) {
    Reply reply = Reply::Ranged(content, r);
    if ((*seen)++ == 0) reply.truncateAt = 1500;
    return reply;
  });
  ProcessResult r = Sv({"download", "repo/a.bin", "out/"}, kRetries);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Local("out/a.bin"), content);
  EXPECT_EQ(Ranges(), (std::vector<std::string>{"", "bytes=1500-3999"}));
}

// An answer that announces more bytes than the file has and ends with the
// file's last byte: nothing is left to ask for, so it fails as without
// retries, and no range past the end of the file is asked.
TEST_F(SvNetwork, AnAnswerLongerThanTheFileIsNotGoneOnWith) {
  const std::string content = Blob(3000);
  struct Row {
    std::string cutRange;  // the request answered with 10 bytes too many announced
    std::vector<std::string> options;
  };
  const Row rows[] = {{"", {}}, {"bytes=1000-1999", {"--split-count=3", "--min-split=1"}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cutRange);
    work.WriteFile("out/a.bin", "old");
    Serve(content, [content, row](const RecordedRequest& r) {
      Reply reply = Reply::Ranged(content, r);
      if (r.Header("Range") == row.cutRange) {
        // The cut is set at the true length before the body grows, so the answer announces ten
        // bytes more than it sends and ends exactly at the last real byte.
        reply.truncateAt = reply.body.size();
        reply.body += "0123456789";
      }
      return reply;
    });
    server.ClearRequests();
    std::vector<std::string> args{"download", "repo/a.bin", "out/"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    ProcessResult r = Sv(args, kRetries);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(Count(r.out, "[Error:] "), 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("body incomplete")) << r.out;
    EXPECT_EQ(Local("out/a.bin"), "old");
    EXPECT_TRUE(Hidden().empty());
    // Going on after the last byte would ask for bytes from 3000 in the whole download, or for the
    // empty range 2000-1999 in the split one. Neither may reach the server.
    for (const std::string& range : Ranges()) {
      EXPECT_THAT(range, Not(HasSubstr("bytes=3000-"))) << r.out;
      EXPECT_THAT(range, Not(HasSubstr("bytes=2000-1999"))) << r.out;
    }
  }
}

// The client's port tells connections apart. Three requests on three ports mean a new connection
// for each, while fewer ports than requests mean that one was used again.
TEST_F(SvNetwork, KeptConnectionsCarryManyRequestsWithoutConnectionClose) {
  const std::string content = Blob(100);
  Serve(content, [content](const RecordedRequest& r) { return Reply::Ranged(content, r); });
  ProcessResult closed = Sv({"download", "repo/a.bin", "out/"});
  ASSERT_EQ(closed.status, 0) << closed.out;
  std::vector<RecordedRequest> first = server.Requests();
  ASSERT_EQ(first.size(), 3u);  // ping, query, file
  std::set<int> ports;
  for (const RecordedRequest& r : first) {
    EXPECT_EQ(r.Header("Connection"), "close");
    ports.insert(r.remotePort);
  }
  EXPECT_EQ(ports.size(), 3u);

  server.ClearRequests();
  fs::remove(work.Path("out/a.bin"));
  ProcessResult kept = Sv({"download", "repo/a.bin", "out/"}, {{"KORVEL_CLI_KEEP_ALIVE", "true"}});
  ASSERT_EQ(kept.status, 0) << kept.out;
  EXPECT_EQ(Local("out/a.bin"), content);
  ports.clear();
  for (const RecordedRequest& r : server.Requests()) {
    // In HTTP/1.1 a connection stays open unless a header says otherwise, so a kept connection
    // sends no Connection header at all.
    EXPECT_FALSE(r.HasHeader("Connection")) << r.path;
    ports.insert(r.remotePort);
  }
  // The ping and the query side by side, the file on a connection of theirs.
  EXPECT_EQ(ports.size(), 2u);
}

// The client finds out that its kept connection is gone only when it tries to use it for the
// search. It has to open a new one by itself, since no retries are switched on in this run.
TEST_F(SvNetwork, AKeptConnectionTheServerClosedIsOpenedAgain) {
  // Every answer reads as if the connection stayed open, but the server
  // closes it after each one.
  RawServer raw([](int fd, const RecordedRequest& r) {
    const std::string body = r.method == "POST" ? R"({"results":[]})" : "OK";
    RawServer::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body);
  });
  testsupport::ProcessOptions options;
  options.env = {{"KORVEL_CLI_OFFER_CONFIG", "false"}, {"KORVEL_CLI_KEEP_ALIVE", "true"}};
  ProcessResult r = home.Run({"sv", "search", "repo/*", "--url=" + raw.Url("/")}, options);
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<RecordedRequest> seen = raw.Requests();
  // The server sees the ping and then the search once: the reopened connection must not lead to a
  // repeated request.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "POST");
}

// The ping handler holds back its answer until it sees the query. Sent in turn, the query cannot
// come before that answer, so the handler gives up and records false. Sent side by side, the query
// arrives while it waits.
TEST_F(SvNetwork, KeptConnectionsSendTheQueryWhileThePingIsAnswered) {
  const std::string content = Blob(100);
  Serve(content, [content](const RecordedRequest& r) { return Reply::Ranged(content, r); });
  auto queried = std::make_shared<std::atomic<bool>>(false);
  server.On("POST", "/api/search/uql", [queried](const RecordedRequest&) {
    *queried = true;
    return Reply::Text(200,
                       R"({"results":[{"repo":"repo","path":".","name":"a.bin","size":100}]})");
  });
  // The ping is answered once the query has come, or after 2 s without it.
  auto pingAfterQuery = std::make_shared<std::atomic<bool>>(false);
  server.On("GET", "/", [queried, pingAfterQuery](const RecordedRequest&) {
    // Waits at most 200 times 10 ms, so the run in which the query comes later still finishes.
    for (int i = 0; i < 200 && !*queried; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    *pingAfterQuery = queried->load();
    return Reply::Text(200, "pong");
  });
  ProcessResult inTurn = Sv({"download", "repo/a.bin", "out/"});
  ASSERT_EQ(inTurn.status, 0) << inTurn.out;
  EXPECT_FALSE(*pingAfterQuery) << "by default the query waits for the ping";

  // The file and the flag of the first run are cleared, as a flag left true would let the ping
  // through at once and prove nothing.
  fs::remove(work.Path("out/a.bin"));
  *queried = false;
  server.ClearRequests();
  ProcessResult kept = Sv({"download", "repo/a.bin", "out/"}, {{"KORVEL_CLI_KEEP_ALIVE", "true"}});
  ASSERT_EQ(kept.status, 0) << kept.out;
  EXPECT_TRUE(*pingAfterQuery);
  // Both ways must print the same text in the same order, though the requests overlap in the
  // second run.
  EXPECT_EQ(kept.out, inTurn.out) << "the query's lines come after the ping's";
  EXPECT_EQ(Local("out/a.bin"), content);
  EXPECT_EQ(server.RequestCount(), 3u);
}

// The ping gets no answer but the query does. The failed ping is reported without failing the
// command, and the output must be the same whether the query was sent after the ping or beside it.
TEST_F(SvNetwork, AQuerySentBesideAPingThatGotNoAnswerIsSentAgainAfterIt) {
  RawServer raw([](int fd, const RecordedRequest& r) {
    if (r.method == "GET") return;  // closed without a byte of answer
    const std::string body = R"({"results":[]})";
    RawServer::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body);
  });
  testsupport::ProcessOptions options;
  options.env = {{"KORVEL_CLI_OFFER_CONFIG", "false"}};
  options.cwd = work.path();
  const std::vector<std::string> download{"sv", "download", "repo/*", "out/",
                                          "--url=" + raw.Url("/")};
  ProcessResult inTurn = home.Run(download, options);
  ASSERT_EQ(inTurn.status, 0) << inTurn.out;
  options.env.emplace("KORVEL_CLI_KEEP_ALIVE", "true");
  ProcessResult kept = home.Run(download, options);
  ASSERT_EQ(kept.status, 0) << kept.out;
  EXPECT_EQ(kept.out, inTurn.out);
  EXPECT_EQ(Count(kept.out, "[Error:] "), 1) << kept.out;
  // Adds one for each POST, over both runs, because the raw server's record is not cleared between
  // them.
  size_t posts = 0;
  for (const RecordedRequest& r : raw.Requests()) posts += r.method == "POST";
  EXPECT_EQ(posts, 1u + 2u) << "once in turn, then beside the ping and again after it";
}

// The value is rejected before the first request, so the fake server must have seen nothing.
TEST_F(SvNetwork, AKeepAliveThatIsNoBooleanIsReportedOnceAndSendsNothing) {
  // A dry run sends one request, the query, and no ping.
  ProcessResult r =
      Sv({"download", "repo/*", "out/", "--dry-run"}, {{"KORVEL_CLI_KEEP_ALIVE", "maybe"}});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(Count(r.out, "[Error:] "), 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Error:] can't parse environment variable KORVEL_CLI_KEEP_ALIVE: "
                               "'maybe' is not a boolean value: use true or false\n"));
  EXPECT_EQ(server.RequestCount(), 0u);
}

// An unusable setting of the three is one line, however many requests the
// command would send (the ping, the query, the file), and nothing is sent.
TEST_F(SvNetwork, AnUnusableNetworkSettingIsReportedOnceAndSendsNothing) {
  // The file is served normally, so the download would succeed if the setting were ignored, and
  // the failure can come only from the variable.
  Serve("content", [](const RecordedRequest& r) { return Reply::Ranged("content", r); });
  struct Row {
    std::string variable, value, line;
  };
  const Row rows[] = {
      {"KORVEL_CLI_KEEP_ALIVE", "maybe",
       "can't parse environment variable KORVEL_CLI_KEEP_ALIVE: 'maybe' is not a boolean value: "
       "use true or false"},
      {"KORVEL_CLI_RETRIES", "-1",
       "KORVEL_CLI_RETRIES must be a whole number from 0 to 100, not \"-1\""},
      {"KORVEL_CLI_RESUME", "maybe",
       "can't parse environment variable KORVEL_CLI_RESUME: 'maybe' is not a boolean value: use "
       "true or false"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.variable);
    // The count of 0 below covers this row alone.
    server.ClearRequests();
    ProcessResult r = Sv({"download", "repo/a.bin", "out/"}, {{row.variable, row.value}});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(Count(r.out, "[Error:] "), 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("[Error:] " + row.line + "\n"));
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_FALSE(fs::exists(work.Path("out/a.bin")));
  }
}

// The file's address redirects to a second server. The user and password belong to the first one,
// so its request must carry them and the redirected one must not.
TEST_F(SvNetwork, KeptConnectionsKeepCredentialsFromARedirectsTarget) {
  FakeServer other;
  other.On("GET", "/b.bin", Reply::Text(200, "moved"));
  server.On(
      "POST", "/api/search/uql",
      Reply::Text(200, R"({"results":[{"repo":"repo","path":".","name":"a.bin","size":5}]})"));
  server.On("GET", "/repo/a.bin", Reply::Redirect(302, other.Url("/b.bin")));
  ProcessResult r = Sv({"download", "repo/a.bin", "out/", "--user=u", "--password=p"},
                       {{"KORVEL_CLI_KEEP_ALIVE", "true"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Local("out/a.bin"), "moved");
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_FALSE(other.Requests()[0].HasHeader("Authorization"));
  EXPECT_TRUE(Calls("GET").at(0).HasHeader("Authorization"));
}

// A three-range download whose middle range breaks off at half, then the
// same download run again, as resume_env gives it.
class SvResume : public SvNetwork {
 protected:
  // The query announces this content in most of the tests below, while the handlers decide which
  // bytes really arrive. Retries stay off in the resume runs, so a broken answer ends the first
  // run and leaves the rest to the second.
  const std::string content = Blob(3000);
  const std::vector<std::string> split{"download", "repo/a.bin", "out/", "--split-count=3",
                                       "--min-split=1"};
  const std::map<std::string, std::string> resume{{"KORVEL_CLI_RESUME", "true"}};

  // Leaves the state that a resumed run starts from: the first and last range complete and 500
  // bytes of the middle one. The middle range is cut on each request and not just on the first, so
  // the caller must serve the file anew before the second run.
  ProcessResult FailHalfway(const std::map<std::string, std::string>& env) {
    const std::string served = content;
    Serve(content, [served](const RecordedRequest& r) {
      Reply reply = Reply::Ranged(served, r);
      if (r.Header("Range") == "bytes=1000-1999") reply.truncateAt = 500;
      return reply;
    });
    return Sv(split, env);
  }
};

// The kept file already has bytes 0-1499 and 2000-2999, so the second run asks for 1500-1999 and
// nothing else. Success then removes both hidden files.
TEST_F(SvResume, TheNextRunFetchesOnlyTheMissingBytes) {
  ProcessResult failed = FailHalfway(resume);
  ASSERT_EQ(failed.status, 1) << failed.out;
  EXPECT_FALSE(fs::exists(work.Path("out/a.bin")));
  EXPECT_EQ(Hidden().size(), 2u) << "the partial file and its record";

  Serve(content, [this](const RecordedRequest& r) { return Reply::Ranged(content, r); });
  server.ClearRequests();
  ProcessResult resumed = Sv(split, resume);
  ASSERT_EQ(resumed.status, 0) << resumed.out;
  EXPECT_EQ(Local("out/a.bin"), content);
  EXPECT_EQ(Ranges(), std::vector<std::string>{"bytes=1500-1999"});
  EXPECT_TRUE(Hidden().empty());
}

// The new file has the same size, so only its SHA-1 shows the change. The bytes kept must be
// dropped and all three ranges fetched again.
TEST_F(SvResume, AChangedFileIsFetchedWhole) {
  ASSERT_EQ(FailHalfway(resume).status, 1);
  const std::string changed = Blob(3000, 7);
  Serve(changed, [changed](const RecordedRequest& r) { return Reply::Ranged(changed, r); });
  server.ClearRequests();
  ProcessResult r = Sv(split, resume);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Local("out/a.bin"), changed);
  EXPECT_EQ(Ranges().size(), 3u);
  EXPECT_TRUE(Hidden().empty());
}

// The announced sum still matches the record, so the download is resumed and the mix of old and
// new bytes is found out when the finished file is verified. The old destination survives because
// the check comes before the rename.
TEST_F(SvResume, BytesThatDoNotMatchTheSha1FailAndLeaveTheOldFile) {
  ASSERT_EQ(FailHalfway(resume).status, 1);
  work.WriteFile("out/a.bin", "old");
  // The same SHA-1 is announced, but the rest served is other bytes.
  const std::string other = Blob(3000, 7);
  // Serve announces the sum of content, while the handler sends the bytes of other.
  Serve(content, [other](const RecordedRequest& r) { return Reply::Ranged(other, r); });
  ProcessResult r = Sv(split, resume);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Verifying "));
  EXPECT_EQ(Local("out/a.bin"), "old");
  EXPECT_TRUE(Hidden().empty());
}

TEST_F(SvResume, TheRecordHoldsNoCredentialsOfTheAddress) {
  Serve(content, [this](const RecordedRequest& r) {
    Reply reply = Reply::Ranged(content, r);
    if (r.Header("Range") == "bytes=1000-1999") reply.truncateAt = 500;
    return reply;
  });
  std::string url = server.Url("/");
  url.insert(url.find("//") + 2, "u:s3cret@");
  testsupport::ProcessOptions options;
  options.env = {{"KORVEL_CLI_OFFER_CONFIG", "false"}, {"KORVEL_CLI_RESUME", "true"}};
  options.cwd = work.path();
  std::vector<std::string> args{"sv"};
  args.insert(args.end(), split.begin(), split.end());
  args.push_back("--url=" + url);
  ASSERT_EQ(home.Run(args, options).status, 1);
  ASSERT_EQ(Hidden().size(), 2u);
  // The record is the hidden file ending in .korvel-resume. The other one is the partial file.
  for (const std::string& name : Hidden()) {
    if (name.ends_with(".korvel-resume")) {
      EXPECT_THAT(work.ReadFile("out/" + name), Not(HasSubstr("s3cret")));
    }
  }
}

// A refused download fetched nothing, so it keeps nothing: no partial file
// the size of the whole file beside the destination.
TEST_F(SvResume, ARefusedDownloadKeepsNothing) {
  const std::vector<std::string> whole{"download", "repo/a.bin", "out/"};
  for (const std::vector<std::string>& args : {whole, split}) {
    SCOPED_TRACE(args.size());
    work.WriteFile("out/a.bin", "old");
    Serve(content, [this](const RecordedRequest& r) {
      // A HEAD is answered as if the file were there, so a split download gets as far as asking
      // for its ranges before it is refused.
      if (r.method == "HEAD") return Reply::Ranged(content, r);
      return Reply::Text(404, "not here");
    });
    ProcessResult r = Sv(args, resume);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(Local("out/a.bin"), "old");
    EXPECT_TRUE(Hidden().empty());
  }
}

// An empty environment leaves resuming off, and the broken download must then clean up after
// itself.
TEST_F(SvResume, WithoutTheVariableNothingIsKept) {
  ASSERT_EQ(FailHalfway({}).status, 1);
  EXPECT_TRUE(Hidden().empty());
}

// Serves content with the validators etag and modified (each left out when
// empty), as a file server does: a Range whose If-Range is not the file's
// current validator gets the whole file.
Reply WithValidators(const std::string& content, const RecordedRequest& r, const std::string& etag,
                     const std::string& modified) {
  // Works on a copy of the request, because the Range header may have to be taken out of it.
  RecordedRequest asked = r;
  const std::string ifRange = r.Header("If-Range");
  // HTTP lets If-Range use a strong ETag alone. One that starts with W/ is weak, so it does not
  // count as a match here.
  const bool strong = !etag.empty() && etag.rfind("W/", 0) != 0;
  // The range is kept when there is no If-Range or when it equals the strong ETag or the date. If
  // the request says "v1" and the file is now "v2", Range is removed and Ranged answers with the
  // whole file.
  if (!ifRange.empty() && !(strong && ifRange == etag) && ifRange != modified)
    std::erase_if(asked.headers, [](const auto& h) { return h.first == "Range"; });
  Reply reply = Reply::Ranged(content, asked);
  if (!etag.empty()) reply.headers.emplace_back("ETag", etag);
  if (!modified.empty()) reply.headers.emplace_back("Last-Modified", modified);
  return reply;
}

// A handler that serves content with the validators and cuts the first
// answer to a request whose Range header is range ("" for none) after at
// bytes.
testsupport::Handler CutOnce(const std::string& content, const std::string& range, size_t at,
                             const std::string& etag = "", const std::string& modified = "") {
  // The flag is shared by all copies of the handler, so the cut happens once in its lifetime.
  auto cut = std::make_shared<std::atomic<bool>>(false);
  return [=](const RecordedRequest& r) {
    Reply reply = WithValidators(content, r, etag, modified);
    // The range is compared first, so a request for other bytes does not use up the cut. The
    // exchange returns the old value, which is false just the first time.
    if (r.Header("Range") == range && !cut->exchange(true)) reply.truncateAt = at;
    return reply;
  };
}

// A download in one piece is resumed too: 1200 of 3000 bytes were kept, so the next run asks for
// 1200-2999. The second half of the test lets the rest come from another file, which the SHA-1
// must catch.
TEST_F(SvResume, AWholeDownloadCutShortGoesOnWithTheMissingBytes) {
  const std::vector<std::string> whole{"download", "repo/a.bin", "out/"};
  Serve(content, CutOnce(content, "", 1200));
  ProcessResult failed = Sv(whole, resume);
  ASSERT_EQ(failed.status, 1) << failed.out;
  EXPECT_FALSE(fs::exists(work.Path("out/a.bin")));
  EXPECT_EQ(Hidden().size(), 2u) << "the partial file and its record";

  Serve(content, [this](const RecordedRequest& r) { return Reply::Ranged(content, r); });
  server.ClearRequests();
  ProcessResult resumed = Sv(whole, resume);
  ASSERT_EQ(resumed.status, 0) << resumed.out;
  EXPECT_EQ(Local("out/a.bin"), content);
  EXPECT_EQ(Ranges(), std::vector<std::string>{"bytes=1200-2999"});
  EXPECT_TRUE(Hidden().empty());

  // Bytes of two runs are checked against the SHA-1 before the rename.
  work.WriteFile("out/a.bin", "old");
  Serve(content, CutOnce(content, "", 1200));
  ASSERT_EQ(Sv(whole, resume).status, 1);
  const std::string other = Blob(3000, 7);
  Serve(content, [other](const RecordedRequest& r) { return Reply::Ranged(other, r); });
  ProcessResult wrong = Sv(whole, resume);
  EXPECT_EQ(wrong.status, 1) << wrong.out;
  EXPECT_THAT(wrong.out, HasSubstr("Verifying "));
  EXPECT_EQ(Local("out/a.bin"), "old");
  EXPECT_TRUE(Hidden().empty());
}

// When the query gives no SHA-1, the server's validators have to show that the file is the same. A
// strong ETag is used before the date, and a weak ETag stops resuming even though a date is there
// as well.
TEST_F(SvResume, WithoutASha1TheETagOrLastModifiedDecides) {
  const std::vector<std::string> whole{"download", "repo/a.bin", "out/"};
  const std::string date = "Tue, 01 Dec 2026 10:00:00 GMT";
  struct Row {
    const char* what;
    std::string etag;
    std::string modified;
    std::string ifRange;  // empty: not resumed
  };
  const Row rows[] = {
      {"a strong ETag", R"("v1")", date, R"("v1")"},
      {"Last-Modified alone", "", date, date},
      {"a weak ETag", R"(W/"v1")", date, ""},
      {"neither", "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Clears the partial file, the record and the finished file of the row before, so the counts
    // below belong to this row.
    fs::remove_all(work.Path("out"));
    Serve(content, CutOnce(content, "", 1200, row.etag, row.modified), false);
    ASSERT_EQ(Sv(whole, resume).status, 1);
    // Bytes are kept only if a later run could prove that they still fit. The weak and the missing
    // validator therefore leave nothing behind after the first run.
    EXPECT_EQ(Hidden().size(), row.ifRange.empty() ? 0u : 2u);

    Serve(
        content,
        [&](const RecordedRequest& r) {
          return WithValidators(content, r, row.etag, row.modified);
        },
        false);
    server.ClearRequests();
    ProcessResult r = Sv(whole, resume);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Local("out/a.bin"), content);
    const std::vector<RecordedRequest> gets = Calls("GET");
    ASSERT_EQ(gets.size(), 1u);
    // A resumed row asks for the missing part together with the validator. The others ask for the
    // whole file with neither header.
    EXPECT_EQ(gets[0].Header("Range"), row.ifRange.empty() ? "" : "bytes=1200-2999");
    EXPECT_EQ(gets[0].Header("If-Range"), row.ifRange);
    EXPECT_TRUE(Hidden().empty());
  }
}

// The same rule holds for a download in ranges: with no SHA-1, no date and just a weak ETag, the
// bytes that did arrive are thrown away.
TEST_F(SvResume, ARangedDownloadOfAFileNothingTellsUnchangedKeepsNothing) {
  Serve(content, CutOnce(content, "bytes=1000-1999", 500, R"(W/"v1")"), false);
  ProcessResult r = Sv(split, resume);
  ASSERT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Hidden().empty());
}

// The file's ETag changes from "v1" to "v2" between the runs, so the server answers the resumed
// request with the whole new file. A download in one piece can use that answer, which makes one
// request. A split one needs its three ranges afresh after it, which makes four.
TEST_F(SvResume, AFileChangedSinceItsPartialStartsOverWhole) {
  const std::string changed = Blob(3000, 7);
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string cut;  // the Range of the answer cut in the first run
    size_t requests;  // the file's GET requests of the second run
  };
  const Row rows[] = {
      {"whole", {"download", "repo/a.bin", "out/"}, "", 1},
      {"in ranges", split, "bytes=1000-1999", 1 + 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(work.Path("out"));
    Serve(content, CutOnce(content, row.cut, 500, R"("v1")"), false);
    ASSERT_EQ(Sv(row.args, resume).status, 1);
    ASSERT_EQ(Hidden().size(), 2u);

    Serve(
        changed,
        [&changed](const RecordedRequest& r) { return WithValidators(changed, r, R"("v2")", ""); },
        false);
    server.ClearRequests();
    ProcessResult r = Sv(row.args, resume);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Local("out/a.bin"), changed);
    EXPECT_EQ(Ranges().size(), row.requests);
    // The first request of the second run must carry the old validator, since that is what lets
    // the server notice the change.
    EXPECT_EQ(Calls("GET").at(0).Header("If-Range"), R"("v1")");
    EXPECT_TRUE(Hidden().empty());
  }
}

// This server sends the requested part although the file has changed, and only the "v2" in its
// answer gives that away. The client must refuse it, as joining it to the kept bytes would mix two
// files. With the leftovers gone, the next run starts from nothing.
TEST_F(SvResume, APartialAnswerOfAnotherFileIsRefusedAndItsLeftoversGo) {
  const std::vector<std::string> whole{"download", "repo/a.bin", "out/"};
  Serve(content, CutOnce(content, "", 1200, R"("v1")"), false);
  ASSERT_EQ(Sv(whole, resume).status, 1);
  // A server that ignores If-Range: the rest of another file.
  Serve(
      content,
      [this](const RecordedRequest& r) {
        Reply reply = Reply::Ranged(content, r);
        reply.headers.emplace_back("ETag", R"("v2")");
        return reply;
      },
      false);
  ProcessResult r = Sv(whole, resume);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("from a file that changed since the bytes kept were fetched"));
  EXPECT_FALSE(fs::exists(work.Path("out/a.bin")));
  EXPECT_TRUE(Hidden().empty());
}

// Here the file is unchanged and its SHA-1 is known, but the second run uses another layout or has
// resuming off. It must then behave like a first download and still remove what the earlier run
// left.
TEST_F(SvResume, LeftoversOfADownloadThatDoesNotGoOnAreRemoved) {
  const std::vector<std::string> whole{"download", "repo/a.bin", "out/"};
  const std::vector<std::string> two{"download", "repo/a.bin", "out/", "--split-count=2",
                                     "--min-split=1"};
  const std::vector<std::string> threeRanges{"bytes=0-999", "bytes=1000-1999", "bytes=2000-2999"};
  const std::map<std::string, std::string> off;
  struct Row {
    const char* what;
    std::vector<std::string> first;
    std::string cut;
    std::vector<std::string> second;
    std::map<std::string, std::string> env;
    std::vector<std::string> fresh;  // the Range headers of a download from nothing
  };
  const Row rows[] = {
      {"ranges, then whole", split, "bytes=1000-1999", whole, resume, {""}},
      {"ranges, then another split count",
       split,
       "bytes=1000-1999",
       two,
       resume,
       {"bytes=0-1499", "bytes=1500-2999"}},
      {"ranges, then resume off", split, "bytes=1000-1999", split, off, threeRanges},
      {"whole, then ranges", whole, "", split, resume, threeRanges},
      {"whole, then resume off", whole, "", whole, off, {""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(work.Path("out"));
    Serve(content, CutOnce(content, row.cut, 500));
    ASSERT_EQ(Sv(row.first, resume).status, 1);
    // Makes sure that there is something to remove, or the empty check at the end would prove
    // nothing.
    ASSERT_EQ(Hidden().size(), 2u);

    Serve(content, [this](const RecordedRequest& r) { return Reply::Ranged(content, r); });
    server.ClearRequests();
    ProcessResult r = Sv(row.second, row.env);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Local("out/a.bin"), content);
    EXPECT_TRUE(Hidden().empty());
    std::vector<std::string> ranges = Ranges();
    // Parallel ranges arrive in no fixed order, and row.fresh is listed in sorted order. With two
    // parts, 3000 bytes split into 0-1499 and 1500-2999.
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, row.fresh);
  }
}

// The file's address redirects to a signed address on another server, whose
// first answer breaks off.
TEST_F(SvResume, ARedirectedWholeDownloadGoesOnAtTheRedirectsTarget) {
  const std::vector<std::string> whole{"download", "repo/a.bin", "out/", "--user=u",
                                       "--password=p"};
  FakeServer other;
  const std::string signedUrl = other.Url("/signed/a.bin?sig=s3cret");
  // Holds a reference to signedUrl, which lives until the end of the test.
  Serve(content, [&signedUrl](const RecordedRequest&) { return Reply::Redirect(302, signedUrl); });
  // Collects the ranges asked for at the target and checks on the way that no request there
  // carried the user's credentials.
  auto targetRanges = [&other] {
    std::vector<std::string> out;
    for (const RecordedRequest& r : other.Requests()) {
      EXPECT_FALSE(r.HasHeader("Authorization"));
      out.push_back(r.Header("Range"));
    }
    return out;
  };

  // The first run uses retries: after the break at byte 1200 the same process goes on at the
  // signed address it already has, without asking the original address again.
  other.On("GET", "/signed/a.bin", CutOnce(content, "", 1200));
  ProcessResult retried = Sv(whole, kRetries);
  ASSERT_EQ(retried.status, 0) << retried.out;
  EXPECT_EQ(Local("out/a.bin"), content);
  EXPECT_EQ(targetRanges(), (std::vector<std::string>{"", "bytes=1200-2999"}));
  EXPECT_EQ(Ranges().size(), 1u) << "the original address is asked once";

  // The second part uses resuming across two runs, so the finished file is removed and the target
  // gets a new handler with an unused cut.
  fs::remove_all(work.Path("out"));
  other.ClearRequests();
  other.On("GET", "/signed/a.bin", CutOnce(content, "", 1200));
  ASSERT_EQ(Sv(whole, resume).status, 1);
  ASSERT_EQ(Hidden().size(), 2u);
  // Neither the partial file nor the record may hold the signature, because a signed address gives
  // access to whoever reads it.
  for (const std::string& name : Hidden())
    EXPECT_THAT(work.ReadFile("out/" + name), Not(HasSubstr("s3cret")));
  other.ClearRequests();
  other.On("GET", "/signed/a.bin",
           [this](const RecordedRequest& r) { return Reply::Ranged(content, r); });
  ProcessResult resumed = Sv(whole, resume);
  ASSERT_EQ(resumed.status, 0) << resumed.out;
  EXPECT_EQ(Local("out/a.bin"), content);
  // The new run also fetches only the missing 1800 bytes from the target, although the signed
  // address was not kept.
  EXPECT_EQ(targetRanges(), std::vector<std::string>{"bytes=1200-2999"});
  EXPECT_TRUE(Hidden().empty());
}

}  // namespace
}  // namespace korvel::e2e
