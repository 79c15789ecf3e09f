// Uploads and downloads against the recording fake server: what goes on the
// wire, what lands on disk, and that a failure never leaves a partial file.
#include "transport/transfers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "platform/digest/digest.hpp"
#include "platform/http/transport.hpp"
#include "support/capture.hpp"
#include "support/fake_server.hpp"
#include "support/scoped.hpp"
#include "support/tempdir.hpp"

namespace korvel::transport {
namespace {

namespace fs = std::filesystem;
using ioutils::FileDetails;
using testsupport::CaptureStdout;
using testsupport::FakeServer;
using testsupport::RawServer;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::TempDir;

// The names in folder, to show that no temporary file stayed behind.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// MD5 and SHA-1 of text.
digest::Digests Sums(const std::string& text) {
  digest::DigestStream stream;
  stream.Update(text);
  return *stream.Finish();
}

// How many "[Error:] " lines out holds.
size_t ErrorLines(const std::string& out) {
  size_t count = 0;
  for (size_t at = out.find("[Error:] "); at != std::string::npos;
       at = out.find("[Error:] ", at + 1))
    ++count;
  return count;
}

// The file name in folder at url, of size bytes (negative: not announced),
// in splits ranges when fetched in ranges.
http::DownloadItem File(const std::string& url, const fs::path& folder, const std::string& name,
                        int64_t size = -1, int64_t splits = 0) {
  return {.Url = url,
          .LocalDir = folder.string(),
          .FileName = name,
          .Size = size,
          .SplitCount = splits};
}

// Content of n bytes that differs at every position of a small file.
std::string Content(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

TEST(UploadFile, StreamsTheFileWithUploadHeaderRules) {
  TempDir dir;
  fs::path file = dir.WriteFile("a.bin", Content(300000));
  FakeServer server;
  server.On("PUT", "/repo/a.bin", Reply::Text(201, "{}"));
  http::ClientDetails details;
  details.User = "u";
  details.Password = "p";
  details.ApiKey = "key";
  details.Headers = {{"X-Checksum-Sha1", "abc"}, {"User-Agent", "mine"}, {"Authorization", "x"}};
  Result<http::Reply> response = UploadFile(file, server.Url("/repo/a.bin"), details);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->Status, "201 Created");
  RecordedRequest seen = server.Requests().at(0);
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.body, Content(300000));
  EXPECT_EQ(seen.Header("Content-Length"), "300000");
  // Basic and the API key together, and both replace same-named extra headers.
  EXPECT_EQ(seen.Header("Authorization"), "Basic dTpw");
  EXPECT_EQ(seen.HeaderCount("Authorization"), 1u);
  EXPECT_EQ(seen.Header("X-Korvel-Sva-Api"), "key");
  EXPECT_EQ(seen.Header("User-Agent"), "korvelcli/1.5.0");
  EXPECT_EQ(seen.Header("X-Checksum-Sha1"), "abc");
  EXPECT_EQ(seen.Header("Connection"), "close");
  EXPECT_FALSE(seen.HasHeader("Expect"));
}

TEST(UploadFile, EmptyFileSendsContentLengthZero) {
  TempDir dir;
  fs::path file = dir.WriteFile("empty", "");
  FakeServer server;
  server.On("PUT", "/e", Reply::Text(201, ""));
  ASSERT_TRUE(UploadFile(file, server.Url("/e"), {}));
  RecordedRequest seen = server.Requests().at(0);
  EXPECT_EQ(seen.Header("Content-Length"), "0");
  EXPECT_EQ(seen.body, "");
}

TEST(UploadFile, RedirectIsNotFollowedAndNamesItsTarget) {
  // A login page or an http-to-https hop in front of the server: the GET that
  // would follow stores nothing, so its 200 must not stand for the upload.
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    TempDir dir;
    fs::path file = dir.WriteFile("a.bin", "content");
    FakeServer server;
    server.On("PUT", "/repo/a.bin", Reply::Redirect(status, "/login"));
    server.On("*", "/login", Reply::Text(200, "welcome"));
    std::string out = CaptureStdout([&] {
      Result<http::Reply> response = UploadFile(file, server.Url("/repo/a.bin"), {});
      ASSERT_TRUE(response);
      EXPECT_EQ(response->StatusCode, status);
    });
    EXPECT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(ErrorLines(out), 1u) << out;
    EXPECT_NE(out.find(std::to_string(status)), std::string::npos) << out;
    EXPECT_NE(out.find(server.Url("/login")), std::string::npos) << out;
  }
}

TEST(UploadFile, MissingFileAndRefusedConnectionFailLoggingNothing) {
  TempDir dir;
  std::string out = CaptureStdout([&] {
    Result<http::Reply> missing = UploadFile(dir.Path("nope"), "http://127.0.0.1:9/x", {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find(dir.Path("nope").string()), std::string::npos);
    Result<http::Reply> refused =
        UploadFile(dir.WriteFile("f", "x"), testsupport::RefusedUrl("/x"), {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::kTransport);
  });
  EXPECT_EQ(out, "");
}

TEST(DownloadFile, WritesTheBodyIntoNewFoldersAndGivesItsDigests) {
  // Less than one digest block, and several blocks with a partial last one.
  for (size_t size : {size_t{5000}, size_t{(3 << 20) + 17}}) {
    SCOPED_TRACE(size);
    TempDir dir;
    FakeServer server;
    server.On("GET", "/f.bin", Reply::Text(200, Content(size)));
    http::DownloadItem file = File(server.Url("/f.bin"), dir.Path("a/b"), "f.bin");
    file.Digests = WrittenDigests::kCompute;
    Result<Downloaded> done = DownloadFile(file, {});
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->Answer.Status, "200 OK");
    EXPECT_TRUE(dir.ReadFile("a/b/f.bin") == Content(size));
    EXPECT_EQ(Names(dir.Path("a/b")), std::set<std::string>{"f.bin"});
    EXPECT_EQ(done->Written.Md5, Sums(Content(size)).Md5);
    EXPECT_EQ(done->Written.Sha1, Sums(Content(size)).Sha1);
  }
}

TEST(DownloadFile, FollowsRedirectsWithoutCredentials) {
  TempDir dir;
  testsupport::ScopedCwd cwd(dir.path());
  FakeServer server;
  server.On("GET", "/f", Reply::Redirect(302, "/real"));
  server.On("GET", "/real", Reply::Text(200, "payload"));
  http::ClientDetails details;
  details.ApiKey = "k";
  Result<Downloaded> done = DownloadFile(File(server.Url("/f"), "", "out.txt"), details);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->Answer.StatusCode, 200);
  EXPECT_EQ(dir.ReadFile("out.txt"), "payload");
  EXPECT_FALSE(server.Requests().at(1).HasHeader("X-Korvel-Sva-Api"));
}

TEST(DownloadFile, FailureLeavesExistingFileAndNoPartialFile) {
  struct Case {
    std::string name;
    Reply reply;
    // The status line of an answer that is not 2xx, which comes back for the
    // caller to judge, or the start of the failure text.
    std::string said;
    bool logged;
  };
  Reply truncated = Reply::Text(200, Content(100000));
  truncated.truncateAt = 1000;
  Reply reset = Reply::Text(200, Content(100000));
  reset.truncateAt = 0;
  const std::vector<Case> cases = {
      {"error page", Reply::Text(404, "not here"), "404 Not Found", false},
      {"server error", Reply::Text(500, "oops"), "500 Internal Server Error", false},
      {"truncated body", truncated, "response: 200 OK, body incomplete: ", false},
      {"reset before any byte", reset, "response: 200 OK, body incomplete", false},
      {"redirect without location", Reply::Text(302, "moved?"), "302 Found", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.WriteFile("out/f.bin", "previous");
    FakeServer server;
    server.On("GET", "/f", c.reply);
    std::string out = CaptureStdout([&] {
      Result<Downloaded> done = DownloadFile(File(server.Url("/f"), dir.Path("out"), "f.bin"), {});
      EXPECT_TRUE(!done || done->Answer.StatusCode / 100 != 2);
      const std::string said = done ? done->Answer.Status : done.error().message;
      EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
    });
    EXPECT_EQ(out.empty(), !c.logged) << out;
    EXPECT_EQ(dir.ReadFile("out/f.bin"), "previous");
    EXPECT_EQ(Names(dir.Path("out")), std::set<std::string>{"f.bin"});
  }
}

TEST(DownloadFile, AnswerThatIsNotTheAnnouncedFileKeepsTheExistingFile) {
  struct Case {
    std::string name;
    std::string answer;  // the raw response
    std::string error;   // held by the failure text
  };
  const std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
  const std::vector<Case> cases = {
      {"shorter", head + "Content-Length: 5\r\n\r\nabcde", "received 5 of 10 bytes"},
      {"longer", head + "Content-Length: 12\r\n\r\nabcdefghijkl",
       "longer than the 10 bytes announced"},
      {"close-delimited body cut short", head + "\r\nabcde", "received 5 of 10 bytes"},
      {"gzip nobody asked for",
       head + "Content-Encoding: gzip\r\nContent-Length: 10\r\n\r\n0123456789",
       "Content-Encoding gzip"},
      {"206 without Content-Range",
       "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\n\r\n0123456789",
       "without the Content-Range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.WriteFile("out/f.bin", "previous");
    RawServer server([&](int fd, const RecordedRequest&) { RawServer::WriteAll(fd, c.answer); });
    std::string out = CaptureStdout([&] {
      Result<Downloaded> done =
          DownloadFile(File(server.Url("/f"), dir.Path("out"), "f.bin", 10), {});
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message.rfind("response: ", 0), 0u) << done.error().message;
      EXPECT_NE(done.error().message.find(c.error), std::string::npos) << done.error().message;
    });
    // Unlogged: the caller words and reports it.
    EXPECT_EQ(out, "");
    EXPECT_EQ(dir.ReadFile("out/f.bin"), "previous");
    EXPECT_EQ(Names(dir.Path("out")), std::set<std::string>{"f.bin"});
  }
}

TEST(DownloadFile, NameClashNamesTheDestinationNotTheTemporaryFile) {
  struct Case {
    std::string name;
    std::string folder;  // the local folder asked for, under the test folder
    std::string named;   // the path the failure shows
  };
  const std::vector<Case> cases = {
      {"a file where the folder should be", "taken/sub", "taken/sub"},
      {"a folder where the file should be", "out", "out/f.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.WriteFile("taken", "a file");
    fs::create_directories(dir.Path("out/f.bin"));
    FakeServer server;
    server.On("GET", "/f", Reply::Ranged(Content(10), {}));
    Result<Downloaded> whole =
        DownloadFile(File(server.Url("/f"), dir.Path(c.folder), "f.bin", 10), {});
    Result<digest::Digests> ranged = DownloadFileConcurrently(
        File(server.Url("/f"), dir.Path(c.folder), "f.bin", 10, 2), "", {});
    ASSERT_FALSE(whole);
    ASSERT_FALSE(ranged);
    for (const std::string& said : {whole.error().message, ranged.error().message}) {
      EXPECT_NE(said.find(dir.Path(c.named).string() + ": "), std::string::npos) << said;
      EXPECT_EQ(said.find(".part"), std::string::npos) << said;
    }
    EXPECT_EQ(server.RequestCount(), 0u);
  }
}

TEST(DownloadFile, RefusedConnectionFailsUnloggedAndCreatesNothing) {
  TempDir dir;
  std::string out = CaptureStdout([&] {
    Result<Downloaded> done =
        DownloadFile(File(testsupport::RefusedUrl("/f"), dir.path(), "f"), {});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, ErrorKind::kTransport);
  });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(Names(dir.path()).empty());
}

TEST(DownloadFile, StalledTransferFailsAtTheStallLimit) {
  TempDir dir;
  FakeServer server;
  Reply stalled = Reply::Text(200, Content(10000));
  stalled.truncateAt = 0;
  stalled.stallBeforeClose = std::chrono::seconds(60);
  server.On("GET", "/slow", stalled);
  auto transport = std::make_shared<http::Transport>();
  transport->SetLimits({5, 1, 1});
  http::ClientDetails details;
  details.Transport = transport;
  Result<Downloaded> done = DownloadFile(File(server.Url("/slow"), dir.path(), "f"), details);
  ASSERT_FALSE(done);
  // The stall limit ended it, not the server closing the connection later.
  EXPECT_NE(done.error().message.find("body incomplete"), std::string::npos);
  EXPECT_NE(done.error().message.find("Operation too slow"), std::string::npos)
      << done.error().message;
  EXPECT_TRUE(Names(dir.path()).empty());
}

TEST(DownloadFile, TricklingTransferFailsBelowTheMinimumSpeed) {
  // A byte every 100 ms moves, but far too slowly to ever end a large file.
  RawServer server([](int fd, const RecordedRequest&) {
    if (!RawServer::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n")) return;
    for (int i = 0; i < 300 && RawServer::WriteAll(fd, "x"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  TempDir dir;
  auto transport = std::make_shared<http::Transport>();
  http::Limits limits;
  limits.stallSeconds = 1;  // the default speed, over a short window
  transport->SetLimits(limits);
  http::ClientDetails details;
  details.Transport = transport;
  Result<Downloaded> done = DownloadFile(File(server.Url("/slow"), dir.path(), "f"), details);
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().message.find("Less than 1024 bytes/sec"), std::string::npos)
      << done.error().message;
  EXPECT_TRUE(Names(dir.path()).empty());
}

TEST(DownloadFileNoRedirect, StopsAtTheRedirectAndWritesNothing) {
  TempDir dir;
  FakeServer server;
  server.On("GET", "/f", Reply::Redirect(302, "http://127.0.0.1:1/elsewhere"));
  std::string out = CaptureStdout([&] {
    Result<Downloaded> done = DownloadFileNoRedirect(File(server.Url("/f"), dir.path(), "f"), {});
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->Answer.RedirectUrl, "http://127.0.0.1:1/elsewhere");
    EXPECT_EQ(done->Answer.StatusCode, 302);
  });
  EXPECT_EQ(out, "");
  EXPECT_TRUE(Names(dir.path()).empty());
  // Without a redirect it downloads like DownloadFile.
  server.On("GET", "/f", Reply::Text(200, "direct"));
  Result<Downloaded> direct = DownloadFileNoRedirect(File(server.Url("/f"), dir.path(), "f"), {});
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(direct->Answer.StatusCode, 200);
  EXPECT_EQ(direct->Answer.RedirectUrl, "");
  EXPECT_EQ(dir.ReadFile("f"), "direct");
}

// Callers tell failures apart by kind, status and address, never by text.
TEST(DownloadFailures, CarryTheirKindStatusAndAddress) {
  struct Case {
    std::string name;
    std::function<Error(FakeServer&, TempDir&)> fail;
    ErrorKind kind;
    int status;
    std::string address;  // relative to the server, empty for none
  };
  Reply truncated = Reply::Text(200, Content(1000));
  truncated.truncateAt = 10;
  auto whole = [](const char* path) {
    return [path](FakeServer& server, TempDir& dir) {
      return DownloadFile(File(server.Url(path), dir.path(), "f"), {}).error();
    };
  };
  auto ranged = [](const char* path) {
    return [path](FakeServer& server, TempDir& dir) {
      return DownloadFileConcurrently(File(server.Url(path), dir.path(), "f", 10, 2), "", {})
          .error();
    };
  };
  const std::vector<Case> cases = {
      {"body cut short", whole("/truncated"), ErrorKind::kHttpStatus, 200, ""},
      {"refused connection",
       [](FakeServer&, TempDir& dir) {
         return DownloadFile(File(testsupport::RefusedUrl("/f"), dir.path(), "f"), {}).error();
       },
       ErrorKind::kTransport, 0, ""},
      {"folder where the file should be",
       [](FakeServer& server, TempDir& dir) {
         fs::create_directories(dir.Path("f"));
         return DownloadFile(File(server.Url("/ok"), dir.path(), "f"), {}).error();
       },
       ErrorKind::kLocal, 0, ""},
      {"range answered whole", ranged("/ok"), ErrorKind::kHttpStatus, 200, ""},
      {"range redirected", ranged("/moved"), ErrorKind::kRedirect, 302, "/elsewhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeServer server;
    server.On("GET", "/truncated", truncated);
    server.On("GET", "/moved", Reply::Redirect(302, server.Url("/elsewhere")));
    server.On("GET", "/ok", Reply::Text(200, Content(10)));
    std::optional<Error> err;
    CaptureStdout([&] { err = c.fail(server, dir); });
    EXPECT_EQ(err->kind, c.kind) << err->message;
    EXPECT_EQ(err->status, c.status) << err->message;
    EXPECT_EQ(err->address, c.address.empty() ? "" : server.Url(c.address)) << err->message;
  }
}

TEST(GetRemoteFileDetails, ReadsSizeChecksumsAndRangeSupport) {
  FakeServer server;
  auto head = [](std::vector<std::pair<std::string, std::string>> headers, int status = 200) {
    Reply reply;
    reply.status = status;
    reply.headers = std::move(headers);
    return reply;
  };
  server.On("GET", "/full",
            head({{"Content-Length", "1234"},
                  {"X-Checksum-Md5", "m"},
                  {"X-Checksum-Sha1", "s"},
                  {"Accept-Ranges", "bytes"}}));
  server.On("GET", "/plain", head({{"Content-Length", "5"}, {"Accept-Ranges", "none"}}));
  server.On("GET", "/denied", head({{"Content-Length", "7"}}, 401));
  Result<FileDetails> full = GetRemoteFileDetails(server.Url("/full"), {});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->Size, 1234);
  EXPECT_EQ(full->Md5, "m");
  EXPECT_EQ(full->Sha1, "s");
  ASSERT_TRUE(full->AcceptRanges.has_value());
  EXPECT_TRUE(full->AcceptRanges->GetValue());
  for (const char* path : {"/plain", "/denied"}) {
    Result<FileDetails> other = GetRemoteFileDetails(server.Url(path), {});
    ASSERT_TRUE(other) << path;
    ASSERT_TRUE(other->AcceptRanges.has_value());
    EXPECT_FALSE(other->AcceptRanges->GetValue());
    EXPECT_EQ(other->Md5, "");
  }
  std::string out = CaptureStdout([&] {
    Result<FileDetails> missing = GetRemoteFileDetails(server.Url("/missing"), {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "response: 404 Not Found");
  });
  EXPECT_EQ(out, "");
}

TEST(GetRemoteFileDetails, MalformedContentLengthIsAFailure) {
  FakeServer server;
  Reply reply;
  reply.headers = {{"Content-Length", "12abc"}};
  server.On("GET", "/bad", reply);
  Result<FileDetails> bad = GetRemoteFileDetails(server.Url("/bad"), {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message.rfind("invalid Content-Length \"12abc\"", 0), 0u)
      << bad.error().message;
  // The address in the message is shown without its credentials.
  std::string withSecret = "http://user:s3cret@127.0.0.1:" + std::to_string(server.Port()) + "/bad";
  Result<FileDetails> hidden = GetRemoteFileDetails(withSecret, {});
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message.find("s3cret"), std::string::npos) << hidden.error().message;
}

// A file server for ranged downloads that records the Range headers it saw.
struct RangeServer {
  explicit RangeServer(std::string content) : content(std::move(content)) {
    server.On("GET", "/big.bin",
              [this](const RecordedRequest& r) { return Reply::Ranged(this->content, r); });
  }
  std::vector<std::string> Ranges() const {
    std::vector<std::string> ranges;
    for (const RecordedRequest& r : server.Requests()) ranges.push_back(r.Header("Range"));
    std::sort(ranges.begin(), ranges.end());
    return ranges;
  }
  std::string content;
  FakeServer server;
};

// big.bin of size bytes in folder, in splits ranges.
http::DownloadItem Ranged(const std::string& url, const fs::path& folder, int64_t size,
                          int64_t splits) {
  return File(url, folder, "big.bin", size, splits);
}

TEST(DownloadFile, LongestFileNameTheSystemAllowsIsDownloaded) {
  // The temporary file beside the destination must not need a longer name
  // than the destination itself.
  TempDir dir;
  RangeServer ranged(Content(3000));
  const std::string name(255, 'n');
  Result<Downloaded> whole =
      DownloadFile(File(ranged.server.Url("/big.bin"), dir.path(), name), {});
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(dir.ReadFile(name), Content(3000));

  const http::DownloadItem file =
      File(ranged.server.Url("/big.bin"), dir.Path("split"), name, 3000, 3);
  std::string out = CaptureStdout([&] {
    auto done = DownloadFileConcurrently(file, "", {});
    EXPECT_TRUE(done) << done.error().message;
  });
  EXPECT_EQ(dir.ReadFile("split/" + name), Content(3000));
  EXPECT_EQ(Names(dir.Path("split")), std::set<std::string>{name});
}

TEST(DownloadFileConcurrently, RangesStatusLinesAndContent) {
  struct Case {
    int64_t size;
    int splits;
    std::vector<std::string> ranges;
  };
  const std::vector<Case> cases = {
      {10, 3, {"bytes=0-2", "bytes=3-5", "bytes=6-9"}},
      {10, 1, {"bytes=0-9"}},
      {10000000, 3, {"bytes=0-3333332", "bytes=3333333-6666665", "bytes=6666666-9999999"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TempDir dir;
    RangeServer files(Content(static_cast<size_t>(c.size)));
    http::ClientDetails details;
    details.ApiKey = "k";
    details.Headers = {{"X-Ssh", "h"}};
    digest::Digests written;
    std::string out = CaptureStdout([&] {
      http::DownloadItem file =
          Ranged(files.server.Url("/big.bin"), dir.Path("out/lib"), c.size, c.splits);
      file.Digests = WrittenDigests::kCompute;
      auto done = DownloadFileConcurrently(file, "[Thread 1] ", details);
      ASSERT_TRUE(done) << done.error().message;
      written = *done;
    });
    EXPECT_EQ(files.Ranges(), c.ranges);
    EXPECT_EQ(dir.ReadFile("out/lib/big.bin"), files.content);
    EXPECT_EQ(written.Md5, Sums(files.content).Md5);
    EXPECT_EQ(written.Sha1, Sums(files.content).Sha1);
    EXPECT_EQ(Names(dir.Path("out/lib")), std::set<std::string>{"big.bin"});
    for (int i = 0; i < c.splits; ++i)
      EXPECT_NE(out.find("[Thread 1] [" + std::to_string(i) + "]: 206 Partial Content...\n"),
                std::string::npos)
          << out;
    EXPECT_EQ(out.substr(out.size() - std::string("[Thread 1] Done downloading.\n").size()),
              "[Thread 1] Done downloading.\n");
    for (const RecordedRequest& r : files.server.Requests()) {
      EXPECT_EQ(r.Header("X-Korvel-Sva-Api"), "k");
      EXPECT_EQ(r.Header("X-Ssh"), "h");
    }
    // Each range worked on its own copy of the headers.
    EXPECT_EQ(details.Headers.count("Range"), 0u);
  }
}

TEST(DownloadFileConcurrently, ReplacesALargerExistingFile) {
  TempDir dir;
  RangeServer files(Content(10));
  dir.WriteFile("big.bin", std::string(50, 'x'));
  CaptureStdout([&] {
    ASSERT_TRUE(
        DownloadFileConcurrently(Ranged(files.server.Url("/big.bin"), dir.path(), 10, 3), "", {}));
  });
  EXPECT_EQ(dir.ReadFile("big.bin"), files.content);
}

TEST(DownloadFileConcurrently, WithoutAFolderWritesInTheCurrentOne) {
  TempDir dir;
  testsupport::ScopedCwd cwd(dir.path());
  RangeServer files(Content(10));
  CaptureStdout([&] {
    ASSERT_TRUE(DownloadFileConcurrently(Ranged(files.server.Url("/big.bin"), "", 10, 2), "", {}));
  });
  EXPECT_EQ(dir.ReadFile("big.bin"), files.content);
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"big.bin"});
}

TEST(DownloadFileConcurrently, BadRangeAnswerFailsAndKeepsTheExistingFile) {
  struct Case {
    std::string name;
    std::function<Reply(const std::string& content, const RecordedRequest&)> answer;
    std::string said = "";  // what the failure says
  };
  const std::vector<Case> cases = {
      {"whole file with 200", [](const std::string& content,
                                 const RecordedRequest&) { return Reply::Text(200, content); }},
      {"short 206",
       [](const std::string& content, const RecordedRequest& r) {
         Reply reply = Reply::Ranged(content, r);
         if (r.Header("Range") == "bytes=3-5") reply.truncateAt = 1;
         return reply;
       }},
      {"redirect",
       [](const std::string&, const RecordedRequest&) {
         return Reply::Redirect(302, "/elsewhere");
       },
       "302 Found, a redirect to http://127.0.0.1:"},
      {"206 without Content-Range",
       [](const std::string& content, const RecordedRequest& r) {
         Reply reply = Reply::Ranged(content, r);
         if (r.Header("Range") == "bytes=3-5") reply.headers = {{"Accept-Ranges", "bytes"}};
         return reply;
       }},
      {"a larger file than announced",
       [](const std::string& content, const RecordedRequest& r) {
         return Reply::Ranged(content + content, r);
       }},
      {"206 of another range",
       [](const std::string& content, const RecordedRequest& r) {
         if (r.Header("Range") != "bytes=3-5") return Reply::Ranged(content, r);
         Reply reply = Reply::Ranged(content, r);
         reply.body = content.substr(0, 3);  // the right length, the wrong bytes
         reply.headers = {{"Accept-Ranges", "bytes"}, {"Content-Range", "bytes 0-2/10"}};
         return reply;
       }},
      {"error status",
       [](const std::string& content, const RecordedRequest& r) {
         if (r.Header("Range") == "bytes=0-2") return Reply::Text(500, "no");
         return Reply::Ranged(content, r);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.WriteFile("big.bin", "previous");
    FakeServer server;
    std::string content = Content(10);
    server.On("GET", "/big.bin", [&](const RecordedRequest& r) { return c.answer(content, r); });
    Result<digest::Digests> done = Error("not run");
    std::string out = CaptureStdout([&] {
      done = DownloadFileConcurrently(Ranged(server.Url("/big.bin"), dir.path(), 10, 3), "", {});
    });
    // One failure for the download, however many ranges failed; none logged here.
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message.find(c.said), std::string::npos) << done.error().message;
    EXPECT_EQ(ErrorLines(out), 0u) << out;
    EXPECT_EQ(out.find("Done downloading."), std::string::npos) << out;
    EXPECT_EQ(dir.ReadFile("big.bin"), "previous");
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"big.bin"});
  }
}

TEST(DownloadFileConcurrently, MoreRangesThanBytesAsksOnlyForRealRanges) {
  TempDir dir;
  RangeServer files(Content(2));
  CaptureStdout([&] {
    ASSERT_TRUE(
        DownloadFileConcurrently(Ranged(files.server.Url("/big.bin"), dir.path(), 2, 5), "", {}));
  });
  EXPECT_EQ(files.Ranges(), (std::vector<std::string>{"bytes=0-0", "bytes=1-1"}));
  EXPECT_EQ(dir.ReadFile("big.bin"), "ab");

  // An empty file needs no range at all.
  RangeServer empty("");
  dir.WriteFile("big.bin", "old");
  CaptureStdout([&] {
    ASSERT_TRUE(
        DownloadFileConcurrently(Ranged(empty.server.Url("/big.bin"), dir.path(), 0, 3), "", {}));
  });
  EXPECT_EQ(empty.server.RequestCount(), 0u);
  EXPECT_EQ(dir.ReadFile("big.bin"), "");
}

// A download asked to verify keeps the file only when the bytes written have
// the expected SHA-1 (or MD5, when no SHA-1 is expected), whole or in ranges.
TEST(VerifiedDownload, AMismatchFailsAndLeavesTheExistingFileAlone) {
  const std::string content = Content((3 << 20) + 17);  // several digest blocks
  const digest::Digests right = Sums(content);
  std::string upperSha1 = right.Sha1;
  std::transform(upperSha1.begin(), upperSha1.end(), upperSha1.begin(), ::toupper);
  struct Case {
    std::string name;
    digest::Digests expected;  // {Md5, Sha1}
    bool ok;
  };
  const std::vector<Case> cases = {
      {"SHA-1 in capitals", {"", upperSha1}, true},
      {"MD5 alone", {right.Md5, ""}, true},
      {"wrong SHA-1 beside a right MD5", {right.Md5, std::string(40, '0')}, false},
      {"wrong MD5 alone", {std::string(32, '0'), ""}, false},
  };
  for (const Case& c : cases) {
    for (int splits : {0, 3}) {  // 0: one whole-file request
      SCOPED_TRACE(c.name + (splits ? " in ranges" : " whole"));
      TempDir dir;
      dir.WriteFile("big.bin", "previous");
      RangeServer files(content);
      const int64_t size = static_cast<int64_t>(content.size());
      std::optional<Error> failure;
      std::string out = CaptureStdout([&] {
        http::DownloadItem file = Ranged(files.server.Url("/big.bin"), dir.path(), size, splits);
        file.Expected = c.expected;
        if (splits == 0) {
          Result<Downloaded> done = DownloadFile(file, {});
          if (!done) failure = done.error();
        } else {
          Result<digest::Digests> done = DownloadFileConcurrently(file, "", {});
          if (!done) failure = done.error();
        }
      });
      EXPECT_EQ(ErrorLines(out), 0u) << out;
      EXPECT_EQ(Names(dir.path()), std::set<std::string>{"big.bin"});
      if (c.ok) {
        EXPECT_FALSE(failure) << failure->message;
        EXPECT_TRUE(dir.ReadFile("big.bin") == content);
        continue;
      }
      ASSERT_TRUE(failure);
      EXPECT_EQ(dir.ReadFile("big.bin"), "previous");
      const std::string algorithm =
          c.expected.Sha1.empty() ? "MD5 " + right.Md5 : "SHA-1 " + right.Sha1;
      EXPECT_NE(failure->message.find("failed: the bytes received have the " + algorithm),
                std::string::npos)
          << failure->message;
    }
  }
}

}  // namespace
}  // namespace korvel::transport
