/*
 * Runs the sv download command against a fake server and checks the local files, the requests
 * made, the printed lines and the build records. A test usually registers a search answer and the
 * file contents with Serve, runs the command through Sv, and then compares the work folder and the
 * request log with what it expects. Server, work folder and home are shared by all runs within a
 * test, so loops clear the log or the folder where an earlier round would disturb the next. A
 * route registered again replaces the earlier one, so special replies must be set after Serve.
 */
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "e2e/sv_fixture.hpp"
#include "platform/digest/digest.hpp"

namespace korvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One artifact, both as the search answer announces it and as the server delivers it. Digests and
// size can be set apart from the content, which lets a test make the two disagree.
struct Remote {
  // A path of "." means the root of the repository. Tests fill these fields by position, so a new
  // field belongs at the end.
  std::string repo, path, name, content;
  std::string md5 = "", sha1 = "";  // empty: the content's own; "-": left out of the answer
  int64_t size = -1;                // negative: the content's own
};

class SvDownload : public SvFixture {
 protected:
  // Answers every query with files, and serves each at its repository path.
  void Serve(std::vector<Remote> files, bool ranges = true) {
    // The list is taken by value because the loop below fills in missing digests; the caller's
    // rows stay as they were.
    std::string results;
    for (auto& f : files) {
      digest::DigestStream d;
      d.Update(f.content);
      auto sums = *d.Finish();
      // Only an empty digest is replaced. "-" is not empty, so it survives to the checks further
      // down that leave the field out.
      if (f.md5.empty()) f.md5 = sums.Md5;
      if (f.sha1.empty()) f.sha1 = sums.Sha1;
      if (!results.empty()) results += ",";
      const int64_t size = f.size < 0 ? static_cast<int64_t>(f.content.size()) : f.size;
      results +=
          R"({"repo":")" + f.repo + R"(","path":")" + f.path + R"(","name":")" + f.name + "\"";
      if (f.md5 != "-") results += R"(,"actual_md5":")" + f.md5 + "\"";
      if (f.sha1 != "-") results += R"(,"actual_sha1":")" + f.sha1 + "\"";
      results += R"(,"size":)" + std::to_string(size) + "}";
      // Path "." is dropped: repo, ".", x.zip gives /repo/x.zip, while a/b gives /repo/a/b/x.zip.
      // The route is not percent-encoded, so a name with a space needs a second route in its
      // encoded form.
      const std::string route = "/" + f.repo + "/" + (f.path == "." ? "" : f.path + "/") + f.name;
      // The handler runs after Serve has returned and its list is gone, so it must capture its own
      // copy of the bytes.
      const std::string content = f.content;
      // A handler registered for GET is also called for HEAD, which is how the command learns the
      // size and whether ranges are served.
      server.On("GET", route, [content, ranges](const RecordedRequest& r) {
        Reply reply = Reply::Ranged(content, r);
        // Plays a server that ignores the Range header and answers with the whole file and status
        // 200.
        if (!ranges) {
          reply = Reply::Text(200, content);
        }
        return reply;
      });
    }
    // The same list is returned whatever the query says, so the patterns in the tests do not
    // filter anything on the server side.
    server.On("POST", "/api/search/uql", Reply::Text(200, R"({"results":[)" + results + "]}"));
  }

  std::string Local(const std::string& relative) const { return work.ReadFile(relative); }

  // Files under the work folder (recursively), relative paths.
  std::set<std::string> WorkFiles() const {
    // A sorted set makes comparisons independent of the order in which folders are read. Folders
    // and pipes are left out, so an empty result does not mean that nothing was created.
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(work.path())) {
      if (e.is_regular_file()) out.insert(e.path().lexically_relative(work.path()).string());
    }
    return out;
  }

  // Makes repeatable test bytes: the same size gives the same content, so a test may call it again
  // instead of keeping a copy. The value depends on the position, so ranges put together in the
  // wrong order change the file. For i = 1, 2654435761 >> 13 is 324027, whose low byte is 0xBB.
  static std::string Blob(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
    return s;
  }
};

TEST_F(SvDownload, LocalLayoutFromTargetAndFlat) {
  struct Row {
    std::vector<std::string> args;
    std::string want;
  };
  // Without --flat the repository folders are kept below the target, but the repository name is
  // not. With it just the file name is kept, unless the target names a file, as out/y.zip does. In
  // the row with {1}, (*) matches a/b, so out/{1}/ becomes out/a/b/ even though the layout is
  // flat. A leading slash in the pattern changes nothing.
  const Row rows[] = {
      {{"repo/a/*.zip", "out/"}, "out/a/b/x.zip"},
      {{"repo/a/*.zip", "out/", "--flat=true"}, "out/x.zip"},
      {{"repo/a/*.zip"}, "a/b/x.zip"},
      {{"repo/a/*.zip", "--flat=true"}, "x.zip"},
      {{"repo/a/*.zip", "out/y.zip", "--flat=true"}, "out/y.zip"},
      {{"repo/(*)/*.zip", "out/{1}/", "--flat=true"}, "out/a/b/x.zip"},
      {{"/repo/a/*.zip", "lead/", "--flat=true"}, "lead/x.zip"},
  };
  for (const Row& row : rows) {
    Serve({{"repo", "a/b", "x.zip", "zip-bytes"}});
    std::vector<std::string> args{"download"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto r = Sv(args);
    ASSERT_EQ(r.status, 0) << r.out;
    // Comparing the full set also shows that no temporary file is left beside the result.
    EXPECT_EQ(WorkFiles(), std::set<std::string>{row.want}) << row.args[0];
    EXPECT_EQ(Local(row.want), "zip-bytes");
    EXPECT_THAT(r.out, HasSubstr("[Thread 0] Downloading repo/a/b/x.zip"));
    EXPECT_THAT(r.out, HasSubstr("[Thread 0] Stavora response: 200 OK"));
    EXPECT_THAT(r.out, HasSubstr("[Info:] Downloaded 1 artifacts from Stavora."));
    // The next row expects exactly one file, so this row's result has to go. The folder itself is
    // made again because the command runs in it.
    fs::remove_all(work.path());
    fs::create_directories(work.path());
  }
}

TEST_F(SvDownload, QueryEntryKeepsTheRepositoryFolders) {
  Serve({{"repo", "a/b", "x.zip", "q"}});
  work.WriteFile("spec.json",
                 R"({"files":[{"uql":{"items.find":{"repo":"repo"}},"target":"out/"}]})");
  auto r = Sv({"download", "--spec=spec.json"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Local("out/a/b/x.zip"), "q");
  auto posts = Calls("POST");
  ASSERT_EQ(posts.size(), 1u);
  // rfind with position 0 tests for a prefix. The query object from the spec must be passed on
  // unchanged, with the list of wanted fields added behind it by the command.
  EXPECT_EQ(posts[0].body.rfind(R"(items.find({"repo":"repo"}).include()", 0), 0u) << posts[0].body;
}

TEST_F(SvDownload, SkipsFilesWithBothChecksumsEqualOnly) {
  Serve({{"repo", ".", "x.zip", "same"}});
  work.WriteFile("x.zip", "same");
  auto skip = Sv({"download", "repo/x.zip", "--build-name=b", "--build-number=1"});
  ASSERT_EQ(skip.status, 0) << skip.out;
  EXPECT_THAT(skip.out, HasSubstr("[Thread 0] File already exists locally."));
  // A skipped file counts as downloaded in the summary, although no GET was sent.
  EXPECT_THAT(skip.out, HasSubstr("Downloaded 1 artifacts from Stavora."));
  EXPECT_TRUE(Calls("GET").empty());
  // A skipped file is still a dependency of the build.
  ASSERT_EQ(Partials("b", "1").size(), 1u);
  std::ifstream in(Partials("b", "1")[0]);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_THAT(text, HasSubstr("\"id\": \"x.zip\""));

  // Right MD5, wrong SHA-1: fetched again.
  server.ClearRequests();
  // The local file still holds "same" and its MD5 still agrees, so a test on the MD5 alone would
  // skip it. The bytes served do not have the announced SHA-1 either, yet the run succeeds,
  // because digests of received bytes are not checked by default.
  Serve({{"repo", ".", "x.zip", "same", "", std::string(40, '0')}});
  auto again = Sv({"download", "repo/x.zip"});
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(Calls("GET").size(), 1u);
  EXPECT_THAT(again.out, Not(HasSubstr("File already exists locally.")));
}

// The skip test reads a local file only when its size is the announced one,
// and then compares one digest: the SHA-1 when the server gave it, else the MD5.
TEST_F(SvDownload, SkipTestComparesSizeThenSha1ElseMd5) {
  struct Row {
    std::string md5, sha1;
    int64_t size;
    bool skipped;
  };
  const std::string zeros32(32, '0'), zeros40(40, '0');
  const Row rows[] = {
      {"", "", -1, true},        {zeros32, "", -1, true},  // the SHA-1 decides
      {"", zeros40, -1, false},                            // a different SHA-1
      {"", "-", -1, true},                                 // no SHA-1: the MD5 decides
      {zeros32, "-", -1, false}, {"-", "-", -1, false},    // nothing to compare with
      {"", "", 5, false},                                  // another size: no digest needed
  };
  work.WriteFile("x.zip", "same");
  for (const Row& row : rows) {
    server.ClearRequests();
    Serve({{"repo", ".", "x.zip", "same", row.md5, row.sha1, row.size}});
    auto r = Sv({"download", "repo/x.zip"});
    // The status is not checked, because the last row announces 5 bytes and the server sends 4,
    // which is a failed download. The local file reads "same" either way: skipped, fetched again
    // or kept after the failure.
    EXPECT_EQ(Calls("GET").empty(), row.skipped) << row.md5 << " " << row.sha1 << " " << r.out;
    EXPECT_EQ(r.out.find("File already exists locally.") != std::string::npos, row.skipped);
    EXPECT_EQ(Local("x.zip"), "same");
  }
}

// A query object may leave "size" out of its answer: the file is then
// fetched without a length to hold it to, and never split.
TEST_F(SvDownload, AnswerWithoutASizeStillDownloads) {
  // Registered by hand because Serve always writes a size.
  server.On("POST", "/api/search/uql",
            Reply::Text(200, R"({"results":[{"repo":"repo","path":".","name":"x.zip"}]})"));
  server.On("GET", "/repo/x.zip", Reply::Text(200, Blob(6000000)));
  work.WriteFile("spec.json",
                 R"({"files":[{"uql":{"items.find":{"repo":"repo"}},"target":"out/"}]})");
  // --min-split=0 together with 6000000 bytes would normally lead to a split, so the missing HEAD
  // request shows that the unknown size alone prevents it.
  auto r = Sv({"download", "--spec=spec.json", "--min-split=0"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Local("out/x.zip"), Blob(6000000));
  EXPECT_TRUE(Calls("HEAD").empty());
}

// Flat targets can put two artifacts on one local path: the first in the
// answer's order is downloaded, every later one is refused, naming both.
TEST_F(SvDownload, ItemsLandingOnOnePathAreRefusedAfterTheFirst) {
  Serve({{"repo", "linux", "app.txt", "L"}, {"repo", "win", "app.txt", "W"}});
  const std::string clash =
      "[Error:] Not downloading repo/win/app.txt to out/app.txt: repo/linux/app.txt goes to the "
      "same path\n";
  // A dry run has to find the clash as well and end with status 1, so that the user learns of it
  // before any transfer.
  auto dry = Sv({"download", "repo/*/app.txt", "out/", "--flat=true", "--dry-run"});
  EXPECT_EQ(dry.status, 1) << dry.out;
  EXPECT_THAT(dry.out, HasSubstr(clash));
  EXPECT_TRUE(Calls("GET").empty());

  auto r = Sv(
      {"download", "repo/*/app.txt", "out/", "--flat=true", "--build-name=b", "--build-number=1"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr(clash));
  EXPECT_THAT(r.out, HasSubstr("Downloaded 1 artifacts from Stavora."));
  // Two artifacts were found but just one may be fetched. Fetching both would let the later one
  // overwrite the first, and the content of out/app.txt would depend on timing.
  EXPECT_EQ(Calls("GET").size(), 1u);
  EXPECT_EQ(Local("out/app.txt"), "L");
  EXPECT_EQ(Partials("b", "1").size(), 1u);  // what was downloaded is recorded

  // Kept apart by their folders, both go ahead.
  auto apart = Sv({"download", "repo/*/app.txt", "out/"});
  EXPECT_EQ(apart.status, 0) << apart.out;
  EXPECT_EQ(Local("out/win/app.txt"), "W");
}

// A file name that is no valid expression ("++") needs none when the target
// has no placeholder to fill.
TEST_F(SvDownload, NameThatIsNoValidExpressionIsStillDownloaded) {
  Serve({{"repo", ".", "c++ lib.jar", "jar"}});
  // Serve registered the name with a plain space, but the request arrives with %20 in its place.
  // The plus signs are sent as they are.
  server.On("GET", "/repo/c++%20lib.jar", Reply::Text(200, "jar"));
  auto r = Sv({"download", "repo/c++ lib.jar", "out/"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Local("out/c++ lib.jar"), "jar");
}

// ".", ".." and an existing folder named without a trailing "/" are folders
// the file goes into, as for cp.
TEST_F(SvDownload, DotDotDotAndExistingFoldersAreFolderTargets) {
  struct Row {
    std::vector<std::string> args;
    std::string want;
  };
  // "sub" does not exist beforehand, and "sub/.." must still mean the work folder. "out" does
  // exist, so the file goes into it: out/a.jar when flat, out/lib/a.jar otherwise.
  const Row rows[] = {
      {{"repo/lib/a.jar", "."}, "lib/a.jar"},
      {{"repo/lib/a.jar", ".", "--flat=true"}, "a.jar"},
      {{"repo/lib/a.jar", "sub/..", "--flat=true"}, "a.jar"},
      {{"repo/lib/a.jar", "out", "--flat=true"}, "out/a.jar"},
      {{"repo/lib/a.jar", "out"}, "out/lib/a.jar"},
  };
  for (const Row& row : rows) {
    fs::remove_all(work.path());
    // The rows with "out" as target depend on this folder being there; if it were missing, "out"
    // would be taken as the name of the file.
    fs::create_directories(work.path() / "out");
    Serve({{"repo", "lib", "a.jar", "A"}});
    std::vector<std::string> args{"download"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto r = Sv(args);
    EXPECT_EQ(r.status, 0) << row.args[1] << r.out;
    EXPECT_EQ(WorkFiles(), std::set<std::string>{row.want}) << row.args[1];
  }
}

TEST_F(SvDownload, FolderWhereTheFileMustGoIsRefusedBeforeTheTransfer) {
  Serve({{"repo", "lib", "a.jar", "A"}});
  // Puts a folder at exactly the path the file would get, so the final step of the download could
  // not succeed.
  fs::create_directories(work.path() / "out/lib/a.jar");
  auto r = Sv({"download", "repo/lib/a.jar", "out/"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out,
              HasSubstr("[Error:] Refusing to download repo/lib/a.jar: out/lib/a.jar is a folder"));
  // The obstacle is visible locally, so it must be found before any bytes are requested.
  EXPECT_TRUE(Calls("GET").empty());
  EXPECT_TRUE(fs::is_directory(work.path() / "out/lib/a.jar"));
}

TEST_F(SvDownload, SplitsOnlyLargeFilesOnServersThatServeRanges) {
  struct Row {
    size_t size;
    bool ranges;
    std::vector<std::string> options;
    bool head;
    int rangeGets;
  };
  // 5120000 bytes is the smallest size split by default, into three ranges, and one byte less is
  // fetched whole without a HEAD. A server without ranges costs one HEAD and then one whole GET. A
  // split count of 0 or a negative minimum turns splitting off before the HEAD. The last row
  // lowers the minimum so that 2000 bytes go in 15 ranges.
  const Row rows[] = {
      {5119999, true, {}, false, 0},
      {5120000, true, {}, true, 3},
      {5120000, false, {}, true, 0},
      {5120000, true, {"--split-count=0"}, false, 0},
      {5120000, true, {"--min-split=-1"}, false, 0},
      {2000, true, {"--min-split=1", "--split-count=15"}, true, 15},
  };
  for (const Row& row : rows) {
    server.ClearRequests();
    // Several rows use the same content. A copy left by the previous row would pass the skip test,
    // and no GET would be counted.
    fs::remove(work.Path("big.bin"));
    const std::string content = Blob(row.size);
    Serve({{"repo", ".", "big.bin", content}}, row.ranges);
    std::vector<std::string> args{"download", "repo/big.bin"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    auto r = Sv(args);
    ASSERT_EQ(r.status, 0) << r.out;
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of binary data.
    EXPECT_TRUE(Local("big.bin") == content) << row.size;
    int heads = 0, ranged = 0, whole = 0;
    for (auto& req : server.Requests()) {
      if (req.path != "/repo/big.bin") continue;
      if (req.method == "HEAD") ++heads;
      // The conditional picks one of the two counters, and the increment then applies to the one
      // picked.
      if (req.method == "GET") (req.HasHeader("Range") ? ranged : whole)++;
    }
    EXPECT_EQ(heads, row.head ? 1 : 0) << row.size;
    EXPECT_EQ(ranged, row.rangeGets) << row.size;
    EXPECT_EQ(whole, row.rangeGets ? 0 : 1) << row.size;
    EXPECT_EQ(WorkFiles(), std::set<std::string>{"big.bin"});
  }
}

TEST_F(SvDownload, RangesOfAFiveMegabyteFile) {
  const std::string content = Blob(5120000);
  Serve({{"repo", ".", "big.bin", content}});
  auto r = Sv({"download", "repo/big.bin"});
  ASSERT_EQ(r.status, 0) << r.out;
  // Ranges are fetched in parallel and may arrive in any order, hence a set. 5120000 / 3 is
  // 1706666 with 2 left over: the first two ranges take 1706666 bytes and the last takes 1706668.
  // Both ends of a range are inclusive, so the first ends at 1706665.
  std::set<std::string> ranges;
  for (auto& req : Calls("GET")) ranges.insert(req.Header("Range"));
  EXPECT_EQ(ranges, (std::set<std::string>{"bytes=0-1706665", "bytes=1706666-3413331",
                                           "bytes=3413332-5119999"}));
}

TEST_F(SvDownload, RefusedAnswerLeavesTheLocalFileAndRecordsNothing) {
  struct Row {
    Reply reply;
    std::string message;
  };
  Reply cut = Reply::Text(200, std::string(100000, 'n'));
  // The connection closes after 1000 of the promised 100000 bytes. The wording of that error is
  // left open, so its row asks just for the error mark.
  cut.truncateAt = 1000;
  Reply gzip = Reply::Text(200, "new");
  // The body has the right 3 bytes, so the header alone must cause the refusal; otherwise encoded
  // bytes could be stored as if they were the artifact.
  gzip.headers = {{"Content-Encoding", "gzip"}};
  const Row rows[] = {
      {Reply::Text(404, "missing"), "[Error:] Stavora response: 404 Not Found"},
      {Reply::Text(500, "boom"), "[Error:] Stavora response: 500 Internal Server Error"},
      {cut, "[Error:] "},
      // The search answer announced 3 bytes ("new").
      {Reply::Text(200, "ne"),
       "[Error:] Stavora response: 200 OK, body incomplete: received 2 of 3 bytes"},
      {Reply::Text(200, "newer"), "[Error:] Stavora response: 200 OK, longer than the 3 bytes"},
      {gzip, "[Error:] Stavora response: 200 OK, sent with Content-Encoding gzip"},
  };
  for (const Row& row : rows) {
    Serve({{"repo", ".", "x.zip", "new"}});
    server.On("GET", "/repo/x.zip", row.reply);
    // "old" is as long as "new", so the size does not tell them apart; the digests do, and the
    // file is requested.
    work.WriteFile("x.zip", "old");
    auto r = Sv({"download", "repo/x.zip", "--build-name=b", "--build-number=2"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr(row.message));
    EXPECT_EQ(Local("x.zip"), "old");
    EXPECT_EQ(WorkFiles(), std::set<std::string>{"x.zip"});
    // A failed download must not enter the build record, or the build would list a dependency it
    // never received.
    EXPECT_TRUE(Partials("b", "2").empty());
  }
}

TEST_F(SvDownload, RangedDownloadCutShortLeavesNothingBehind) {
  const std::string content = Blob(6000000);
  Serve({{"repo", ".", "big.bin", content}});
  server.On("GET", "/repo/big.bin", [content](const RecordedRequest& r) {
    Reply reply = Reply::Ranged(content, r);
    // Cuts just the range that starts at byte 0; the others arrive complete. One failed range must
    // fail the whole file, and the good parts must be discarded with it.
    if (r.Header("Range").rfind("bytes=0-", 0) == 0) reply.truncateAt = 1000;
    return reply;
  });
  work.WriteFile("big.bin", "old");
  auto r = Sv({"download", "repo/big.bin"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Error:] "));
  EXPECT_EQ(Local("big.bin"), "old");
  EXPECT_EQ(WorkFiles(), std::set<std::string>{"big.bin"});
}

TEST_F(SvDownload, RangedDownloadUsesTheSizeTheServerAnnounces) {
  // The search answer is behind: the file grew since it was indexed.
  const std::string content = Blob(6000000);
  Serve({{"repo", ".", "big.bin", content}});
  // Replaces the search answer from Serve. The announced 5120000 bytes are enough to start a
  // split, and the HEAD then tells the true size. Ranges worked out from the old size would lose
  // the last 880000 bytes.
  server.On("POST", "/api/search/uql",
            Reply::Text(200, R"({"results":[{"repo":"repo","path":".","name":"big.bin",)"
                             R"("actual_md5":"m","actual_sha1":"s","size":5120000}]})"));
  auto r = Sv({"download", "repo/big.bin"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Info:] [Thread 0] The server announces 6000000 bytes, the search "
                               "answer 5120000; downloading 6000000 bytes."));
  EXPECT_TRUE(Local("big.bin") == content);
}

TEST_F(SvDownload, RedirectedRangesSayWhereOnce) {
  Serve({{"repo", ".", "big.bin", Blob(5120000)}});
  server.On("GET", "/repo/big.bin", [this](const RecordedRequest& r) {
    // HEAD must still promise ranges, or the command would not split and there would be only one
    // request to fail.
    if (r.method == "HEAD") return Reply::Ranged(Blob(5120000), r);
    return Reply::Redirect(302, server.Url("/elsewhere/big.bin"));
  });
  auto r = Sv({"download", "repo/big.bin"});
  EXPECT_EQ(r.status, 1) << r.out;
  std::vector<std::string> errors;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("[Error:] ", 0) == 0) errors.push_back(line);
  // Several ranges meet the same redirect, but the user should read about it once. The redirect is
  // not followed; the message names its target instead.
  ASSERT_EQ(errors.size(), 1u) << r.out;
  EXPECT_THAT(errors[0], HasSubstr("302 Found, a redirect to " + server.Url("/elsewhere/big.bin")));
}

TEST_F(SvDownload, StalledTransferEndsAtTheLimitFromTheEnvironment) {
  Serve({{"repo", ".", "x.zip", std::string(100000, 's')}});
  Reply stalled = Reply::Text(200, std::string(100000, 's'));
  stalled.truncateAt = 10;
  // The reply promises 100000 bytes, sends 10 and then stays open for 30 seconds, so a limit of
  // one second must end the transfer long before the server does.
  stalled.stallBeforeClose = std::chrono::seconds(30);
  server.On("GET", "/repo/x.zip", stalled);
  work.WriteFile("x.zip", "old");
  auto r = Sv({"download", "repo/x.zip"}, {{"KORVEL_CLI_STALL_TIMEOUT_SECONDS", "1"}});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("Less than 1024 bytes/sec transferred the last 1 seconds"));
  EXPECT_EQ(Local("x.zip"), "old");
  EXPECT_EQ(WorkFiles(), std::set<std::string>{"x.zip"});

  // Above one day the transfer library's milliseconds overflow: refused like the others.
  for (const char* variable :
       {"KORVEL_CLI_CONNECT_TIMEOUT_SECONDS", "KORVEL_CLI_STALL_TIMEOUT_SECONDS"}) {
    // One value below the range, two that are not whole numbers, one just above a day (24 * 3600 =
    // 86400) and the largest 64-bit integer, which must be refused without overflowing on the way.
    for (const char* bad : {"0", "ten", "5s", "86401", "9223372036854775807"}) {
      auto refused = Sv({"download", "repo/x.zip"}, {{variable, bad}});
      EXPECT_EQ(refused.status, 1) << refused.out;
      EXPECT_THAT(refused.out, HasSubstr(std::string("[Error:] ") + variable +
                                         " must be a whole number of seconds from 1 to 86400 "
                                         "(one day), not \"" +
                                         bad + "\""));
    }
  }
}

TEST_F(SvDownload, BuildRecordHoldsTheDigestsOfTheBytesWritten) {
  struct Row {
    std::string content;
    std::vector<std::string> options;  // the second row is split in ranges
  };
  // Both ways of writing are covered, because a file assembled from ranges does not pass through a
  // digest in one run from start to end.
  const Row rows[] = {{"whole file", {}}, {Blob(3000), {"--min-split=1"}}};
  for (const Row& row : rows) {
    fs::remove_all(work.path());
    fs::create_directories(work.path());
    // The search answer claims digests of other bytes.
    Serve({{"repo", ".", "x.bin", row.content, std::string(32, 'a'), std::string(40, 'b')}});
    std::vector<std::string> args{"download", "repo/x.bin", "--build-name=b", "--build-number=9"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    auto r = Sv(args);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(Partials("b", "9").size(), 1u);
    std::ifstream in(Partials("b", "9")[0]);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Computed from the file on disk. The record must agree with this and not with the made-up
    // digests in the search answer.
    const auto sums = Sums(work.Path("x.bin"));
    EXPECT_THAT(text, HasSubstr("\"sha1\": \"" + sums.Sha1 + "\"")) << text;
    EXPECT_THAT(text, HasSubstr("\"md5\": \"" + sums.Md5 + "\"")) << text;
    // Both rows use the same build name and number, so a record left here would make the next row
    // find two.
    fs::remove_all(BuildDir("b", "9"));
  }
}

TEST_F(SvDownload, FullDiskKeepsTheExistingFile) {
  // A file size limit stands in for a full disk: writes past 8 KiB fail.
  Serve({{"repo", ".", "x.zip", Blob(200000)}});
  work.WriteFile("x.zip", "old");
  testsupport::ProcessOptions options;
  // This test starts the process itself instead of using Sv, so it has to switch off the
  // configuration offer, which would otherwise wait for an answer.
  options.env["KORVEL_CLI_OFFER_CONFIG"] = "false";
  options.cwd = work.path();
  // Passing the limit normally kills a process with SIGXFSZ. Ignoring that signal, which exec
  // hands on to the program, turns it into a failed write with "File too large". The limit of 8
  // blocks of 1024 bytes is well below the 200000 bytes served. Binary and URL are passed as $0
  // and $1, so the shell does not parse them as script.
  auto r = testsupport::RunProcess(
      "/bin/bash",
      {"-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" sv download repo/x.zip --url=\"$1\"",
       testsupport::KorvelBinary().string(), server.Url("/")},
      options);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("File too large"));
  EXPECT_EQ(Local("x.zip"), "old");
  EXPECT_EQ(WorkFiles(), std::set<std::string>{"x.zip"});
}

TEST_F(SvDownload, ServerPathsThatLeaveTheTargetAreRefused) {
  struct Row {
    std::string path, name;
  };
  // Parent folders in the path, an absolute path, a parent folder in the name and a plain slash in
  // the name. The last would stay inside out/, but a file name must be a single path element.
  const Row rows[] = {
      {"../../escape", "x.zip"}, {"/abs", "x.zip"}, {"a", "../x.zip"}, {"a", "b/x.zip"}};
  for (const Row& row : rows) {
    server.ClearRequests();
    Serve({{"repo", row.path, row.name, "evil"}});
    auto r = Sv({"download", "repo/*", "out/"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("[Error:] Refusing to download"));
    EXPECT_THAT(r.out, HasSubstr(row.name));
    EXPECT_TRUE(WorkFiles().empty());
    // From the work folder, out/../../escape leads to a sibling of the work folder, so that is
    // where a file would turn up if the path were followed.
    EXPECT_FALSE(fs::exists(work.path().parent_path() / "escape"));
    EXPECT_TRUE(Calls("GET").empty());
  }
}

TEST_F(SvDownload, ServerTextInItsLinesIsEscapedAndCut) {
  Serve({{"repo", "../e\\u001b]0;t\\u0007", "x\\u009b.zip", "evil"}});
  auto r = Sv({"download", "repo/*", "out/"});
  EXPECT_EQ(r.status, 1) << r.out;
  // Escaping works byte by byte: U+009B is C2 9B in UTF-8 and so appears as two escapes.
  const std::string shown = "repo/../e\\x1B]0;t\\x07/x\\xC2\\x9B.zip";
  EXPECT_THAT(r.out, HasSubstr("[Info:] [Thread 0] Downloading " + shown + "\n"));
  EXPECT_THAT(r.out, HasSubstr("[Error:] Refusing to download " + shown + ": the server gave a "));
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b")));

  const std::string longName(3000, 'n');
  Serve({{"repo", "..", longName, "evil"}});
  auto cut = Sv({"download", "repo/*", "out/"});
  EXPECT_EQ(cut.status, 1) << cut.out;
  // The total counts the full path before the cut: "repo/" is 5 bytes, "../" is 3 and the name is
  // 3000, together 3008.
  EXPECT_THAT(cut.out, HasSubstr("... (3008 bytes in all)"));
  EXPECT_THAT(cut.out, Not(HasSubstr(longName)));
  EXPECT_TRUE(Calls("GET").empty());
}

TEST_F(SvDownload, PlaceholderFilledWithParentElementIsRefused) {
  Serve({{"repo", ".", "a..b", "evil"}, {"repo", ".", "a.c.b", "fine"}});
  // (*) matches ".." in a..b, so out/{1}/x would become out/../x, which is x in the work folder.
  // The name itself holds no parent element; it appears only once the target is filled in, so the
  // check must come after that. One thread keeps the order fixed, and the refusal must also hold
  // back a.c.b, which comes second.
  auto r = Sv({"download", "repo/a(*)b", "out/{1}/x", "--threads=1"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Error:] Refusing to download repo/a..b"));
  EXPECT_FALSE(fs::exists(work.path() / "x"));
  EXPECT_TRUE(Calls("GET").empty());
}

// The repository of an item is the server's text too: filling a target that
// starts with a placeholder must not turn it into an absolute path.
TEST_F(SvDownload, PlaceholderFilledWithAnAbsolutePathIsRefused) {
  const fs::path outside = home.Tmp() / "escape-abs";
  Serve({{outside.string(), ".", "x.zip", "evil"}});
  // (*) matches the whole repository text, so {1}/ turns into an absolute path outside the work
  // folder.
  auto r = Sv({"download", "(*)/x.zip", "{1}/", "--flat=true"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Error:] Refusing to download " + outside.string() + "/x.zip"));
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(Calls("GET").empty());
}

// A named pipe where the file would go is neither read for its checksums
// (that would wait for a writer forever) nor replaced.
TEST_F(SvDownload, NamedPipeAtTheLocalPathIsRefused) {
  Serve({{"repo", "a/b", "x.zip", "zip-bytes"}});
  // With --flat the file would go to x.zip in the work folder, exactly where the pipe is.
  ASSERT_EQ(::mkfifo((work.path() / "x.zip").c_str(), 0600), 0);
  auto r = Sv({"download", "repo/a/*.zip", "--flat=true"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Error:] Refusing to download repo/a/b/x.zip: x.zip is not a "
                               "regular file"));
  EXPECT_TRUE(fs::is_fifo(work.path() / "x.zip"));
  EXPECT_TRUE(Calls("GET").empty());
}

TEST_F(SvDownload, DryRunFetchesNothing) {
  Serve({{"repo", "a", "x.zip", "1"}, {"repo", "a", "y.zip", "2"}});
  auto r = Sv({"download", "repo/a/", "--dry-run", "--build-name=b", "--build-number=3"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Thread 0] [Dry run] Downloading repo/a/x.zip"));
  EXPECT_THAT(r.out, HasSubstr("[Thread 1] [Dry run] Downloading repo/a/y.zip"));
  // Unlike a skipped file, an item listed by a dry run does not count as downloaded.
  EXPECT_THAT(r.out, HasSubstr("Downloaded 0 artifacts from Stavora."));
  EXPECT_TRUE(Calls("GET").empty());
  EXPECT_TRUE(WorkFiles().empty());
  // The build options are given on purpose: a dry run must not start a build record even then.
  EXPECT_FALSE(fs::exists(BuildDir("b", "3") / "details"));
  // Looks for leftovers of the command in the temporary folder, recognised by the start of their
  // names.
  for (auto& e : fs::directory_iterator(home.Tmp())) {
    EXPECT_NE(e.path().filename().string().rfind("korvel.cli.", 0), 0u) << e.path();
  }
}

// An option written after the arguments is an option, never the target path;
// after "--" every word is an argument.
TEST_F(SvDownload, OptionsAfterTheArgumentsAreOptions) {
  Serve({{"repo", ".", "plain.txt", "plain"}});
  auto dry = Sv({"download", "--threads=2", "repo/plain.txt", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.out;
  EXPECT_THAT(dry.out, HasSubstr("[Dry run] Downloading repo/plain.txt"));
  EXPECT_TRUE(Calls("GET").empty());
  EXPECT_TRUE(WorkFiles().empty());

  // A mistyped option must end the command with a suggestion. Taken as the target path instead, it
  // would start a real download where the user asked for a dry run.
  auto unknown = Sv({"download", "repo/plain.txt", "--dry-rnu"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_THAT(unknown.out, testing::StartsWith("Incorrect Usage.\nThe option '--dry-rnu' is not "
                                               "defined.\nDid you mean '--dry-run'?\n"));
  EXPECT_TRUE(Calls("GET").empty());

  // After "--" the same word with a slash is a target folder, so the file is really downloaded
  // into a folder of that name.
  auto literal = Sv({"download", "--threads=2", "--", "repo/plain.txt", "--dry-run/"});
  ASSERT_EQ(literal.status, 0) << literal.out;
  EXPECT_EQ(Local("--dry-run/plain.txt"), "plain");
}

TEST_F(SvDownload, FailedQueryEndsWithItsStatus) {
  server.On("POST", "/api/search/uql", Reply::Text(400, "bad query"));
  auto r = Sv({"download", "repo/a/*.zip"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("[Error:] Stavora response: 400 Bad Request"));
}

// KORVEL_CLI_VERIFY_DOWNLOADS: bytes whose digest is not the server's fail
// the file, whole or in ranges, and leave the local file as it was.
TEST_F(SvDownload, VerifiedDownloadOfOtherBytesFailsAndKeepsTheLocalFile) {
  const std::string content = Blob(3000);
  struct Row {
    std::string name;
    Remote remote;
    std::vector<std::string> options;
    std::map<std::string, std::string> env;
    bool ok;
  };
  // The first two rows leave the MD5 correct, so the SHA-1 decides whenever the server gave one;
  // the MD5 counts only when the SHA-1 is left out.
  const Row rows[] = {
      {"wrong SHA-1", {"repo", "a", "x.zip", content, "", std::string(40, 'f')}, {}, {}, false},
      {"wrong SHA-1 in ranges",
       {"repo", "a", "x.zip", content, "", std::string(40, 'f')},
       {"--min-split=1", "--split-count=3"},
       {},
       false},
      {"wrong MD5 and no SHA-1",
       {"repo", "a", "x.zip", content, std::string(32, 'f'), "-"},
       {},
       {},
       false},
      {"right SHA-1 in ranges", {"repo", "a", "x.zip", content}, {"--min-split=1"}, {}, true},
      // Without the variable nothing is checked, as before.
      {"wrong SHA-1 unchecked",
       {"repo", "a", "x.zip", content, "", std::string(40, 'f')},
       {},
       {{"KORVEL_CLI_VERIFY_DOWNLOADS", "false"}},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Serve({row.remote});
    // 8 bytes against 3000, so the skip test cannot take the old file for the new one and a
    // transfer is made.
    work.WriteFile("out/a/x.zip", "previous");
    std::vector<std::string> args{"download", "repo/a/*.zip", "out/"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    std::map<std::string, std::string> env = row.env;
    // emplace does not touch a key that is already there: the row that sets "false" keeps it, and
    // the others get "true".
    env.emplace("KORVEL_CLI_VERIFY_DOWNLOADS", "true");
    auto r = Sv(args, env);
    // Holds for both outcomes: success replaces the file and failure keeps it, and in neither case
    // may a partial file remain.
    EXPECT_EQ(WorkFiles(), std::set<std::string>{"out/a/x.zip"});
    if (row.ok) {
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(Local("out/a/x.zip") == content);
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("[Error:] Verifying out/a/x.zip failed: the bytes received have"));
    EXPECT_EQ(Local("out/a/x.zip"), "previous");
  }
}

TEST_F(SvDownload, VerifyVariableThatIsNoBooleanFailsBeforeAnyRequest) {
  Serve({{"repo", "a", "x.zip", "content"}});
  auto r = Sv({"download", "repo/a/*.zip", "out/"}, {{"KORVEL_CLI_VERIFY_DOWNLOADS", "maybe"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out,
              HasSubstr("[Error:] can't parse environment variable KORVEL_CLI_VERIFY_DOWNLOADS"));
  // The count includes the search, so the variable has to be read before the command contacts the
  // server at all.
  EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace
}  // namespace korvel::e2e
