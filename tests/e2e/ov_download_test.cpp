// ov download-file and download-ver against the recording fake: the local
// layout, the SHA-1 skip test, redirect then ranges, the split edges, the
// version list, thread prefixes, refused server paths and failures that
// leave an existing file as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "ov_fixture.hpp"
#include "platform/digest/digest.hpp"

namespace korvel::e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

namespace fs = std::filesystem;

std::string Sha1(const std::string& content) {
  digest::DigestStream d;
  d.Update(content);
  return d.Finish()->Sha1;
}

// size bytes of a repeating pattern.
std::string Blob(size_t size) {
  std::string out(size, '\0');
  // The pattern repeats every 26 bytes and starts a, h, o, v, c: for i = 4, 28 % 26 is 2, which
  // gives 'c'. Ranges put together in the wrong order or at a wrong offset therefore change the
  // content, unless the shift is a multiple of 26.
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 7) % 26);
  return out;
}

// Sets up the replies of the fake download server and looks at both ends afterwards: Seen reads
// the requests it recorded, and WorkFiles the files left in the working folder.
class OvDownload : public OvFixture {
 protected:
  // Serves content at the download server's path s/r/<path>, with its SHA-1
  // on HEAD, ranges on GET.
  void Serve(const std::string& path, const std::string& content) {
    const std::string sha1 = Sha1(content);
    // A handler registered for GET answers HEAD as well, which is why ServeRedirected tells the
    // two apart by r.method. The content is captured by value because the handler runs long after
    // this call has returned.
    server.On("GET", "/dl/s/r/" + path, [content, sha1](const RecordedRequest& r) {
      Reply reply = Reply::Ranged(content, r);
      reply.headers.emplace_back("X-Checksum-Sha1", sha1);
      return reply;
    });
  }

  // Serves content as a download server that redirects: HEAD answers at
  // s/r/<path>, GET there redirects to /signed/<path>, which serves ranges
  // without credentials.
  void ServeRedirected(const std::string& path, const std::string& content) {
    const std::string sha1 = Sha1(content);
    const std::string signedUrl = server.Url("/signed/" + path);
    server.On("GET", "/dl/s/r/" + path, [content, sha1, signedUrl](const RecordedRequest& r) {
      // Only HEAD is answered here, with the size and SHA-1 of the file. Everything else is sent
      // on, so the bytes can come from the signed address alone.
      if (r.method != "HEAD") return Reply::Redirect(302, signedUrl);
      Reply reply = Reply::Ranged(content, r);
      reply.headers.emplace_back("X-Checksum-Sha1", sha1);
      return reply;
    });
    server.On("GET", "/signed/" + path,
              [content](const RecordedRequest& r) { return Reply::Ranged(content, r); });
  }

  ProcessResult Dl(std::vector<std::string> args) const {
    // No user is given, so the name in the credentials has to come from the subject in the path:
    // "s/r/..." with this key makes s:K.
    args.push_back("--key=K");
    return Ov(args);
  }

  // The prefix has to match from the start of the path: rfind with position 0 looks nowhere else.
  // "/dl/" therefore leaves out the requests for "/signed/" and "/api/".
  std::vector<RecordedRequest> Seen(const std::string& method, const std::string& prefix) const {
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& r : server.Requests())
      if (r.method == method && r.path.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
  }

  // Lists regular files only, by their path relative to the working folder. Comparing the whole
  // set also catches a temporary or partial file left beside the expected one.
  std::set<std::string> WorkFiles() const {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(work.path()))
      if (e.is_regular_file()) out.insert(e.path().lexically_relative(work.path()).string());
    return out;
  }
};

TEST_F(OvDownload, FileGoesToItsRepositoryPathOrWhereTheLocalPathSays) {
  Serve("a/b/c.txt", "content");
  // This folder is there before the run, so "existing" without a slash at its end is taken as a
  // folder. "x/y/renamed.txt" does not exist and is taken as the new file's name.
  fs::create_directories(work.path() / "existing");
  testsupport::TempDir elsewhere("korvel-ov-abs-");
  const std::string abs = elsewhere.path().string();
  struct Case {
    std::vector<std::string> extra;
    std::string local;  // as the line names it
  };
  // The cases share one working folder without clean-up. Each writes to a path of its own, so no
  // case finds the file of an earlier one and skips its download.
  const Case cases[] = {
      {{}, "a/b/c.txt"},
      {{"--flat=true"}, "c.txt"},
      {{"out/"}, "out/c.txt"},
      {{"existing"}, "existing/c.txt"},
      {{"x/y/renamed.txt"}, "x/y/renamed.txt"},
      // An absolute path stays absolute.
      {{abs + "/dl-abs/"}, abs + "/dl-abs/c.txt"},
      {{abs}, abs + "/c.txt"},
      {{abs + "/named.txt"}, abs + "/named.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local);
    std::vector<std::string> args{"dlf", "s/r/a/b/c.txt"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProcessResult r = Dl(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "[Info:] Downloading " + server.Url("/dl/s/r/a/b/c.txt") + " to " + c.local +
                         "\n[Info:] Ovento response: 200 OK\n");
    // The absolute cases are read from where they point, the others from below the working folder,
    // which is the current folder of the run.
    std::ifstream written(c.local.front() == '/' ? fs::path(c.local) : work.path() / c.local);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "content");
  }
  // Five of the eight cases stay in the working folder. The three absolute ones must leave no
  // trace here.
  EXPECT_EQ(WorkFiles(), (std::set<std::string>{"a/b/c.txt", "c.txt", "out/c.txt", "existing/c.txt",
                                                "x/y/renamed.txt"}));
  const std::vector<RecordedRequest> gets = Seen("GET", "/dl/");
  ASSERT_FALSE(gets.empty());
  EXPECT_EQ(gets[0].Header("Authorization"), Basic("s:K"));
}

TEST_F(OvDownload, SameSha1IsSkippedOtherContentOfTheSameSizeIsReplaced) {
  Serve("c.txt", "content");
  work.WriteFile("c.txt", "content");
  ProcessResult same = Dl({"dlf", "s/r/c.txt"});
  ASSERT_EQ(same.status, 0) << same.out;
  EXPECT_THAT(same.out, HasSubstr("[Info:] File already exists locally: c.txt\n"));
  // The answer to HEAD was enough to decide: with an equal SHA-1 no GET is sent.
  EXPECT_TRUE(Seen("GET", "/dl/").empty());

  // Also seven bytes long, so a comparison by size would wrongly skip it; only the SHA-1 tells the
  // two apart.
  work.WriteFile("c.txt", "CONTENT");
  ProcessResult other = Dl({"dlf", "s/r/c.txt"});
  ASSERT_EQ(other.status, 0) << other.out;
  EXPECT_THAT(other.out, Not(HasSubstr("already exists")));
  EXPECT_EQ(work.ReadFile("c.txt"), "content");

  // The flat skip test looks at the name alone.
  Serve("deep/d.txt", "dd");
  // The file lies at the flat name and not at deep/d.txt, so the test for an existing file has to
  // use the path the download would write to.
  work.WriteFile("d.txt", "dd");
  ProcessResult flat = Dl({"dlf", "s/r/deep/d.txt", "--flat=true"});
  EXPECT_THAT(flat.out, HasSubstr("File already exists locally: d.txt\n"));
}

TEST_F(OvDownload, LargeRedirectedFileComesInRangesFromTheTarget) {
  // This is the smallest size that is split without further options; the next test has the same
  // file one byte shorter, and it comes whole.
  const std::string content = Blob(5120000);
  ServeRedirected("big.bin", content);
  ProcessResult r = Dl({"dlf", "s/r/big.bin"});
  ASSERT_EQ(r.status, 0) << r.out;
  // The comparison is made inside EXPECT_TRUE so that a failure does not print megabytes of
  // content.
  EXPECT_TRUE(work.ReadFile("big.bin") == content);
  const std::vector<RecordedRequest> ranges = Seen("GET", "/signed/");
  ASSERT_EQ(ranges.size(), 3u);
  // A set, so the same range asked for twice would leave fewer than three entries. An empty entry
  // would stand for a request without a range.
  std::set<std::string> asked;
  for (const RecordedRequest& range : ranges) {
    asked.insert(range.Header("Range"));
    // The credentials belong to the download server and must not travel on to the address it
    // redirects to.
    EXPECT_FALSE(range.HasHeader("Authorization"));
  }
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked.count(""), 0u);
}

TEST_F(OvDownload, SplitEdgesAndSwitches) {
  struct Case {
    size_t size;
    std::vector<std::string> extra;
    size_t signedGets;  // 1: whole through the followed redirect
  };
  // The first two cases lie on either side of the limit: 5120000 bytes are split, 5119999 are not.
  // A split count of 0 and a minimum of -1 each turn splitting off, and a minimum of 1 lets even
  // 2000 bytes go in two parts.
  const Case cases[] = {
      {5120000, {}, 3},
      {5119999, {}, 1},
      {5120000, {"--split-count=0"}, 1},
      {5120000, {"--min-split=-1"}, 1},
      {2000, {"--min-split=1", "--split-count=2"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.extra.empty() ? "" : " " + c.extra[0]));
    // Requests are counted per case, so those of the case before have to go first.
    server.ClearRequests();
    // Without this, the fourth case would find the equal file of the third, skip it by its SHA-1
    // and send no GET at all.
    fs::remove(work.path() / "f.bin");
    const std::string content = Blob(c.size);
    ServeRedirected("f.bin", content);
    std::vector<std::string> args{"dlf", "s/r/f.bin"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProcessResult r = Dl(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(work.ReadFile("f.bin") == content);
    // A file that is not split still counts one request here, since its single GET follows the
    // redirect to the signed address.
    EXPECT_EQ(Seen("GET", "/signed/").size(), c.signedGets);
  }
}

// The size is well above the split limit, but GET is answered with the content instead of a
// redirect. That one answer is used as it is, and no ranges are asked for.
TEST_F(OvDownload, LargeFileServedDirectlyComesInOneRequest) {
  const std::string content = Blob(6000000);
  Serve("big.bin", content);
  ProcessResult r = Dl({"dlf", "s/r/big.bin"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(work.ReadFile("big.bin") == content);
  const std::vector<RecordedRequest> gets = Seen("GET", "/dl/");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_FALSE(gets[0].HasHeader("Range"));
  EXPECT_THAT(r.out, HasSubstr("[Info:] Ovento response: 200 OK\n"));
}

TEST_F(OvDownload, FailedRangeFailsTheFileAndKeepsTheOldOne) {
  const std::string content = Blob(5120000);
  ServeRedirected("big.bin", content);
  // Registered after ServeRedirected, this handler takes the place of the one set there for the
  // signed address.
  server.On("GET", "/signed/big.bin", [content](const RecordedRequest& r) {
    Reply reply = Reply::Ranged(content, r);
    // The range from byte 0 arrives whole and the others break off after 10 bytes, so parts that
    // succeeded must not be enough to replace the file.
    if (r.Header("Range").rfind("bytes=0-", 0) != 0) reply.truncateAt = 10;
    return reply;
  });
  work.WriteFile("big.bin", "old");
  ProcessResult r = Dl({"dlf", "s/r/big.bin"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Error:] "));
  EXPECT_EQ(work.ReadFile("big.bin"), "old");
  // Besides the old file nothing may remain, neither the finished first part nor the broken ones.
  EXPECT_EQ(WorkFiles(), std::set<std::string>{"big.bin"});
}

// KORVEL_CLI_VERIFY_DOWNLOADS: bytes whose SHA-1 is not the HEAD answer's
// fail the file, whole or in ranges from the redirect's target, and leave the
// local file as it was.
TEST_F(OvDownload, VerifiedDownloadOfOtherBytesFailsAndKeepsTheLocalFile) {
  testsupport::ProcessOptions verify;
  verify.env = {{"KORVEL_CLI_VERIFY_DOWNLOADS", "true"}};
  // The two sizes take different ways: 3000 bytes come whole from the download server, 5120000 in
  // ranges from the signed address.
  for (size_t size : {size_t{3000}, size_t{5120000}}) {
    SCOPED_TRACE(size);
    const std::string content = Blob(size);
    ServeRedirected("big.bin", content);
    const std::string otherSha1 = Sha1("other bytes");
    // Replaces the handler from ServeRedirected to announce a SHA-1 that does not belong to the
    // content. The signed address keeps its handler and still sends the true bytes, so the
    // transfer itself succeeds and only the check can fail.
    server.On("GET", "/dl/s/r/big.bin", [content, otherSha1, this](const RecordedRequest& r) {
      if (r.method != "HEAD" && content.size() > 5000000)
        return Reply::Redirect(302, server.Url("/signed/big.bin"));
      Reply reply = Reply::Ranged(content, r);
      reply.headers.emplace_back("X-Checksum-Sha1", otherSha1);
      return reply;
    });
    work.WriteFile("big.bin", "old");
    ProcessResult r = Ov({"dlf", "s/r/big.bin", "--key=K"}, std::nullopt, verify);
    EXPECT_EQ(r.status, 1) << r.out;
    // The message names the SHA-1 of what arrived, not the announced one, so it is worked out from
    // the content.
    EXPECT_THAT(r.out, HasSubstr("[Error:] Verifying big.bin failed: the bytes received have the "
                                 "SHA-1 " +
                                 Sha1(content)));
    EXPECT_EQ(work.ReadFile("big.bin"), "old");
    EXPECT_EQ(WorkFiles(), std::set<std::string>{"big.bin"});
    // The requests are not cleared between the rounds. The small size runs first and adds none
    // here, so the three counted in the second round are all its own.
    EXPECT_EQ(Seen("GET", "/signed/").size(), size > 5000000 ? 3u : 0u);
  }
  // The right SHA-1 passes.
  Serve("c.txt", "content");
  // The same switch with a matching SHA-1, to show that verifying does not refuse every download.
  ProcessResult ok = Ov({"dlf", "s/r/c.txt", "--key=K"}, std::nullopt, verify);
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_EQ(work.ReadFile("c.txt"), "content");
}

TEST_F(OvDownload, VersionFilesCountOnAStatusLineOnATerminal) {
  server.On("GET", "/api/packages/s/r/p/versions/1.0/files",
            Reply::Text(200, R"([{"path":"a.txt"},{"path":"b.txt"}])"));
  Serve("a.txt", "aaa");
  Serve("b.txt", "bbb");
  testsupport::ProcessOptions terminal;
  // The status line goes to standard error and needs a terminal there. CI is taken out of the
  // environment so that the result does not depend on where the tests run.
  terminal.stderrTerminal = true;
  terminal.unsetEnv = {"CI"};
  ProcessResult r = Ov({"dlv", "s/r/p/1.0", "--key=K"}, std::nullopt, terminal);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // A carriage return starts each drawing, so the line is written over in place. The count may be
  // caught at 0, 1 or 2 of the 2 files.
  EXPECT_THAT(r.err, testing::ContainsRegex("\r[0-2]/2 files  [0-9]+ B"));
  // The last thing written goes back to the first column and erases the line, so nothing of it
  // stays on the terminal.
  EXPECT_THAT(r.err, testing::EndsWith("\r\x1b[K"));
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b")));
}

TEST_F(OvDownload, FileStatusLineShowsTheTotalAndANarrowTerminalGetsNone) {
  const std::string content = Blob(3000);
  const std::string sha1 = Sha1(content);
  // The body waits, so that the line is drawn while the size is known.
  server.On("GET", "/dl/s/r/big.bin", [content, sha1](const RecordedRequest& r) {
    Reply reply = Reply::Ranged(content, r);
    reply.headers.emplace_back("X-Checksum-Sha1", sha1);
    // Only the GET waits. HEAD answers at once, so the total is known while no byte has come, and
    // the line can be caught at 0%.
    if (r.method == "GET") reply.delay = std::chrono::milliseconds(800);
    return reply;
  });
  testsupport::ProcessOptions terminal;
  terminal.stderrTerminal = true;
  terminal.stderrColumns = 100;
  terminal.unsetEnv = {"CI"};
  ProcessResult r = Ov({"dlf", "s/r/big.bin", "--key=K"}, std::nullopt, terminal);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // 3000 bytes divided by 1024 are about 2.93, shown as 2.9 KiB.
  EXPECT_THAT(r.err, testing::ContainsRegex("\r0%  0 B / 2\\.9 KiB  big\\.bin"));
  EXPECT_EQ(work.ReadFile("big.bin"), content);

  // One column: nothing is drawn, not even a line to clear.
  terminal.stderrColumns = 1;
  // With the file still there the run would skip the download by its SHA-1, and an empty standard
  // error would prove nothing about the narrow terminal.
  fs::remove(work.path() / "big.bin");
  ProcessResult narrow = Ov({"dlf", "s/r/big.bin", "--key=K"}, std::nullopt, terminal);
  ASSERT_EQ(narrow.status, 0) << narrow.out << narrow.err;
  EXPECT_EQ(narrow.err, "");
  EXPECT_EQ(work.ReadFile("big.bin"), content);
}

TEST_F(OvDownload, MissingFileReadsTheServiceAnswer) {
  // No reply is registered for this path, so the server's 404 has to reach the user as the error,
  // and no empty file may be made.
  ProcessResult r = Dl({"dlf", "s/r/none.txt"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Error:] Ovento response: 404 Not Found\n"));
  EXPECT_TRUE(WorkFiles().empty());
}

TEST_F(OvDownload, VersionFilesComeWithTheirWorkersPrefix) {
  // The entries differ on purpose: the size may be left out, and the field name is read whatever
  // its case, as "PATH" shows.
  server.On("GET", "/api/packages/s/r/p/versions/1.0/files",
            Reply::Text(200, R"([{"path":"a/one.txt","size":3},{"PATH":"two.txt"},)"
                             R"({"path":"b/three.txt"}])"));
  Serve("a/one.txt", "one");
  Serve("two.txt", "two");
  Serve("b/three.txt", "three");
  ProcessResult r = Dl({"dlv", "s/r/p/1.0", "--threads=2"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(work.ReadFile("a/one.txt"), "one");
  EXPECT_EQ(work.ReadFile("two.txt"), "two");
  EXPECT_EQ(work.ReadFile("b/three.txt"), "three");
  // Files are dealt to the workers by their place in the list: with two threads, entries 0, 1 and
  // 2 go to workers 0, 1 and 0. That makes the prefixes predictable even though the order of the
  // lines is not.
  EXPECT_THAT(r.out, HasSubstr("[Info:] [Thread 0] Downloading " + server.Url("/dl/s/r/a/one.txt") +
                               " to a/one.txt\n"));
  EXPECT_THAT(r.out, HasSubstr("[Info:] [Thread 1] Downloading " + server.Url("/dl/s/r/two.txt") +
                               " to two.txt\n"));
  EXPECT_THAT(r.out, HasSubstr("[Info:] [Thread 0] Downloading " +
                               server.Url("/dl/s/r/b/three.txt") + " to b/three.txt\n"));
  // Every line of a file carries its worker's prefix; one summary line ends the run.
  const std::string summary =
      "[Info:] Downloaded 3 files from Ovento, skipped 0 already there, failed 0.\n";
  ASSERT_THAT(r.out, testing::EndsWith(summary));
  // The summary belongs to no worker, so it is cut off before every remaining line is searched for
  // a prefix.
  std::istringstream lines(r.out.substr(0, r.out.size() - summary.size()));
  for (std::string line; std::getline(lines, line);)
    EXPECT_THAT(line, HasSubstr("[Thread ")) << "a line without its worker's prefix";
  EXPECT_EQ(Count(r.out, "Ovento response: 200 OK"), 3);

  // A second run skips every file, naming each; a failed file counts as failed.
  server.On("GET", "/api/packages/s/r/p/versions/1.0/files",
            Reply::Text(200, R"([{"path":"a/one.txt"},{"path":"two.txt"},{"path":"b/three.txt"},)"
                             R"({"path":"gone.txt"}])"));
  // The three files are in place from the first run and gone.txt is not served, which gives
  // skipped 3 and failed 1. One failure is enough for status 1.
  ProcessResult again = Dl({"dlv", "s/r/p/1.0", "--threads=2"});
  EXPECT_EQ(again.status, 1) << again.out;
  for (const char* path : {"a/one.txt", "two.txt", "b/three.txt"})
    EXPECT_THAT(again.out, HasSubstr("File already exists locally: " + std::string(path) + "\n"));
  // "Downloaded " may occur once, in the summary; the skipped files are named by their own lines.
  EXPECT_EQ(Count(again.out, "Downloaded "), 1);
  EXPECT_THAT(
      again.out,
      HasSubstr("[Info:] Downloaded 0 files from Ovento, skipped 3 already there, failed 1.\n"));
}

TEST_F(OvDownload, VersionListRefusedEmptyOrMalformed) {
  server.On("GET", "/api/packages/s/r/p/versions/1.0/files",
            Reply::Text(404, R"({"message":"Version '1.0' was not found"})"));
  ProcessResult refused = Dl({"dlv", "s/r/p/1.0"});
  EXPECT_EQ(refused.status, 1) << refused.out;
  // The status line and the message from the JSON body are joined into one error, and nothing else
  // is printed.
  EXPECT_EQ(refused.out, "[Error:] 404 Not Found. Version '1.0' was not found\n");

  server.On("GET", "/api/packages/s/r/p/versions/1.0/files", Reply::Text(200, "[]"));
  ProcessResult empty = Dl({"dlv", "s/r/p/1.0"});
  // A version without files is a success and stays silent: even the summary line is left out.
  EXPECT_EQ(empty.status, 0) << empty.out;
  EXPECT_EQ(empty.out, "");

  server.On("GET", "/api/packages/s/r/p/versions/1.0/files", Reply::Text(200, R"({"path":1})"));
  // The list is an object although the status is 200, so its shape has to be checked before any
  // path is taken from it.
  ProcessResult malformed = Dl({"dlv", "s/r/p/1.0"});
  EXPECT_EQ(malformed.status, 1) << malformed.out;
  EXPECT_THAT(malformed.out, HasSubstr("[Error:] The version's file list is not a JSON array"));
  EXPECT_TRUE(WorkFiles().empty());
}

TEST_F(OvDownload, UnsafeOrClashingPathsAreRefusedTheOthersStillCome) {
  // Seven entries of which one can succeed, x/ok.txt. Two leave the folder by ../, one is
  // absolute, y and z clash with x, and gone.txt is not served, which makes the six failures in
  // the summary. The JSON escapes decode to control characters, and U+009B is the two bytes C2 9B
  // in UTF-8, so it is shown as two escapes.
  server.On(
      "GET", "/api/packages/s/r/p/versions/1.0/files",
      Reply::Text(200, R"([{"path":"../escape.txt"},{"path":"/etc/abs.txt"},)"
                       R"({"path":"x/ok.txt"},{"path":"y/ok.txt"},{"path":"gone.txt"},)"
                       R"({"path":"../\u001b[31mred\u009b.txt"},{"path":"z\u001b/ok.txt"}])"));
  Serve("x/ok.txt", "x");
  Serve("y/ok.txt", "y");
  // Flat is what makes the clash: x/ok.txt, y/ok.txt and z\x1B/ok.txt all become ok.txt. The first
  // in the list keeps the name, and the later ones are refused instead of writing over it.
  ProcessResult r = Dl({"dlv", "s/r/p/1.0", "--flat=true"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Error:] Refusing to download ../escape.txt"));
  EXPECT_THAT(r.out, HasSubstr("[Error:] Refusing to download /etc/abs.txt"));
  EXPECT_THAT(r.out, HasSubstr("[Error:] Not downloading y/ok.txt to ok.txt: x/ok.txt goes to "
                               "the same path\n"));
  // The server's text is shown escaped, never raw.
  EXPECT_THAT(r.out, HasSubstr("[Error:] Refusing to download ../\\x1B[31mred\\xC2\\x9B.txt: "));
  EXPECT_THAT(r.out, HasSubstr("[Error:] Not downloading z\\x1B/ok.txt to ok.txt: x/ok.txt goes "
                               "to the same path\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("\x1b")));
  EXPECT_THAT(r.out,
              HasSubstr("Downloaded 1 files from Ovento, skipped 0 already there, failed 6.\n"));
  // The missing file fails alone; the others went on.
  EXPECT_THAT(r.out, HasSubstr("Ovento response: 404 Not Found\n"));
  EXPECT_EQ(WorkFiles(), std::set<std::string>{"ok.txt"});
  EXPECT_EQ(work.ReadFile("ok.txt"), "x");
  // The clash is found from the list alone, before the server is asked anything about the file.
  EXPECT_EQ(Seen("HEAD", "/dl/s/r/y").size(), 0u);
  // This is where ../escape.txt would have ended up. WorkFiles looks only below the working folder
  // and would not see it.
  EXPECT_FALSE(fs::exists(work.path().parent_path() / "escape.txt"));
}

TEST_F(OvDownload, InterruptLeavesNoTemporaryFileNorRunFolder) {
  using namespace std::chrono_literals;
  const std::string content = Blob(6000000);
  ServeRedirected("big.bin", content);
  // Every range sends its first kilobyte, then stalls.
  server.On("GET", "/signed/big.bin", [content](const RecordedRequest& r) {
    Reply reply = Reply::Ranged(content, r);
    // Each range gives some bytes and then holds the connection open, so the interrupt arrives
    // while all parts are started and none is finished.
    reply.truncateAt = 1000;
    reply.stallBeforeClose = 60s;
    return reply;
  });
  server.On("GET", "/api/packages/s/r/p/versions/1.0/files",
            Reply::Text(200, R"([{"path":"big.bin"}])"));
  work.WriteFile("big.bin", "old");
  // Kept outside the working and temporary folders, since both are checked for leftovers at the
  // end.
  const fs::path pidFile = home.Root().Path("korvel.pid");
  testsupport::ProcessOptions options;
  // This run goes through RunProcess directly and not through Ov, so the server addresses and the
  // folders are set here by hand.
  options.env = {{"KORVEL_CLI_OFFER_CONFIG", "false"},
                 {"KORVEL_CLI_OVENTO_API_URL", server.Url("/api")},
                 {"KORVEL_CLI_OVENTO_DOWNLOAD_URL", server.Url("/dl/")}};
  options.home = home.Home();
  options.tmpdir = home.Tmp();
  options.cwd = work.path();
  ProcessResult result;
  // RunProcess returns only when the child has ended, so it runs on its own thread while this one
  // waits for the right moment and sends the signal. The result is read only after join.
  std::thread child([&] {
    // Bash writes its own process number to the file named by $0, then exec replaces it with the
    // program in $1 under the same number. The signal therefore reaches korvel itself and not a
    // shell around it.
    result =
        testsupport::RunProcess("/bin/bash",
                                {"-c", "echo $$ > \"$0\"; exec \"$1\" ov dlv s/r/p/1.0 --key=K",
                                 pidFile.string(), testsupport::KorvelBinary().string()},
                                options);
  });
  pid_t pid = 0;
  bool running = false;
  // Waits at most 400 times 25 ms, about ten seconds, until the number is known and all three
  // ranges have been asked for. Before the file is written the read leaves pid at 0, which counts
  // as not running.
  for (int i = 0; i < 400 && !running; ++i) {
    std::this_thread::sleep_for(25ms);
    std::ifstream(pidFile) >> pid;
    running = pid > 0 && Seen("GET", "/signed/").size() >= 3;
  }
  // A run that never got going is killed outright, so that the join below does not wait on a
  // stalled download.
  if (pid > 0) ::kill(pid, running ? SIGINT : SIGKILL);
  child.join();
  // Asserted only after the join: returning earlier would destroy a thread that can still be
  // joined, which ends the whole test program.
  ASSERT_TRUE(running) << "the download never got going";
  // 130 is 128 plus 2, the number of SIGINT, as a shell reports a program stopped by that signal.
  EXPECT_EQ(result.status, 130) << result.out;
  EXPECT_EQ(WorkFiles(), std::set<std::string>{"big.bin"});
  EXPECT_EQ(work.ReadFile("big.bin"), "old");
  // The temporary folder belongs to this test's home alone, so anything in it was made by the run.
  EXPECT_TRUE(fs::is_empty(home.Tmp())) << "the run's folder was left behind";
}

TEST_F(OvDownload, ArgumentChecks) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The counts are tried from both sides, with three and five path parts where four are needed. 16
  // is the first split count above the limit of 15, and 0 the first thread count below the allowed
  // ones. The texts are compared literally, spelling included.
  const Case cases[] = {
      {{"dlv", "s/r/p"}, "Argument format should be subject/repository/package/version. Got s/r/p"},
      {{"dlv", "s/r/p/1.0/x"},
       "Argument format should be subject/repository/package/version. Got s/r/p/1.0/x"},
      {{"dlv", "s/r/p/1.0", "extra"}, "Wrong number of arguments. " + kHint},
      {{"dlf", "s/r"}, "Expecting an argument in the form of subject/repository/file-path"},
      {{"dlf", "s/r/a", "b", "c"}, "Wrong number of arguments. " + kHint},
      {{"dlf", "s/r/a", "--split-count=16"},
       "The '--split-count' option value is limitted to a maximum of 15."},
      {{"dlv", "s/r/p/1.0", "--threads=0"},
       "The '--threads' option should have a numeric positive value."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ProcessResult r = Dl(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("[Error:] " + c.error + "\n"));
  }
  // All of these are refused before the server is contacted; the count covers the whole table,
  // since nothing clears it in between.
  EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace
}  // namespace korvel::e2e
