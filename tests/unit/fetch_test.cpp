// The fetch-one-file engine: the checks on server-given names, the split
// rule, the skip test against a local file, and the download whose ranges
// come from a redirect's target.
#include "service/fetch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/digest/digest.hpp"
#include "support/capture.hpp"
#include "support/fake_server.hpp"
#include "support/tempdir.hpp"

namespace korvel::service {
namespace {

using testsupport::FakeServer;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::TempDir;

// Works out the expected checksums from the text, so no hash has to be written into a test by
// hand.
digest::Digests Sums(const std::string& text) {
  digest::DigestStream stream;
  stream.Update(text);
  return stream.Finish().value();
}

TEST(ServerItem, RefusesPathsThatLeaveTheTarget) {
  struct Row {
    std::string path, name;
    bool ok;
  };
  // Dots matter only as a whole part: "a..b" and "x..zip" are ordinary names. The path may hold
  // empty parts and ".", but the name must be one real part. The last name is given with its
  // length 3, or it would end before the zero byte and repeat the ".." row.
  const Row rows[] = {
      {"a/b", "x.zip", true},
      {".", "x.zip", true},
      {"", "x.zip", true},
      {"a//b/./c", "x.zip", true},
      {"a..b", "x..zip", true},
      {"../etc", "x", false},
      {"a/../../b", "x", false},
      {"/etc", "passwd", false},
      {"a", "../x", false},
      {"a", "b/x", false},
      {"a", "..", false},
      {"a", ".", false},
      {"a", "", false},
      {"..", "x", false},
      {"a", std::string("..\0", 3), false},
  };
  for (const Row& r : rows) {
    auto checked = CheckServerItem("repo/" + r.path + "/" + r.name, r.path, r.name);
    EXPECT_EQ(checked.has_value(), r.ok) << r.path << " " << r.name;
    if (!checked) {
      // An empty name is found in any message, so for that row only the refusal counts.
      EXPECT_NE(checked.error().message.find(r.name), std::string::npos);
    }
  }
}

TEST(SplitRule, CandidateBySizeAndOptions) {
  struct Row {
    int64_t size, minSplit, splitCount;
    bool want;
  };
  // The minimum counts in units of 1000 bytes: 5120 means 5120000, which is itself a candidate,
  // while 5119999 is not. A negative minimum or a split count of 0 rules splitting out. INT64_MAX
  // guards the multiplication: a product that wrapped to -1000 would make 10 bytes look large
  // enough.
  const Row rows[] = {
      {5119999, 5120, 3, false}, {5120000, 5120, 3, true}, {5120000, 5120, 0, false},
      {5120000, -1, 3, false},   {0, 0, 3, true},          {10, INT64_MAX, 3, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(IsSplitCandidate(r.size, SplitRule{r.splitCount, r.minSplit}), r.want)
        << r.size << " " << r.minSplit << " " << r.splitCount;
  }
}

TEST(HoldsRemoteFile, ComparesSizeThenSha1ThenMd5) {
  TempDir dir;
  dir.WriteFile("f", "content");
  const std::string sha1 = Sums("content").Sha1;
  const std::string md5 = Sums("content").Md5;
  struct Row {
    std::string what;
    std::string file;
    RemoteFile remote;
    bool want;
  };
  // 7 is the length of "content". A given SHA-1 decides, even against a matching MD5; the MD5
  // counts only without one. A size that differs rules the file out, a size not given is passed
  // over, and size alone, without a checksum, is never enough.
  const Row rows[] = {
      {"same SHA-1 and size", "f", {7, sha1, md5}, true},
      {"same SHA-1, size not given", "f", {std::nullopt, sha1, ""}, true},
      {"other SHA-1, same MD5", "f", {7, Sums("other").Sha1, md5}, false},
      {"MD5 alone", "f", {7, "", md5}, true},
      {"other MD5", "f", {7, "", Sums("other").Md5}, false},
      {"other size", "f", {8, sha1, md5}, false},
      {"no checksum", "f", {7, "", ""}, false},
      {"nothing there", "missing", {7, sha1, md5}, false},
      {"below a file", "f/x", {7, sha1, md5}, false},
  };
  for (const Row& r : rows) {
    auto same = HoldsRemoteFile("repo/f", dir.Path(r.file).string(), r.remote);
    // A path that cannot exist, such as f/x below the file f, is a plain no and not an error.
    ASSERT_TRUE(same.has_value()) << r.what;
    EXPECT_EQ(*same, r.want) << r.what;
  }
}

// A plain false would mean that the file is still to be fetched, so a folder in its place has to
// be an error.
TEST(HoldsRemoteFile, RefusesAFolderInThePlaceOfTheFile) {
  TempDir dir;
  dir.MakeDir("f");
  // Carries the error out of the lambda, since the capture itself returns the printed text.
  std::optional<Error> failure;
  const std::string out = testsupport::CaptureStdout([&] {
    auto same = HoldsRemoteFile("repo/f", dir.Path("f").string(), {0, "", ""});
    if (!same) failure = same.error();
  });
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->message.find("is a folder"), std::string::npos);
  EXPECT_NE(out.find("[Error:] Refusing to download repo/f"), std::string::npos);
}

std::string Content(size_t size) {
  std::string text(size, '\0');
  // The pattern repeats every 23 bytes, which does not divide 10000: three equal ranges of 30000
  // bytes would begin with 'a', 's' and 'n', so swapped ranges change the content.
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
  return text;
}

// A request of a redirect download: the address answers with a redirect to
// a signed address on the same server, which serves ranges.
FetchRequest RedirectRequest(const FakeServer& server, const TempDir& dir, int64_t size) {
  FetchRequest request;
  request.File = {.Url = server.Url("/file"),
                  .LocalDir = dir.path().string(),
                  .FileName = "out.bin",
                  .Size = size,
                  .SplitCount = 3,
                  .Digests = digest::WrittenDigests::kCompute};
  // This name opens the answer lines looked for below, as in "Ovento response: 200 OK".
  request.Service = "Ovento";
  request.Ranges = RangeSource::kRedirect;
  return request;
}

http::ClientDetails Credentials() {
  http::ClientDetails client;
  client.User = "user";
  client.Password = "secret";
  return client;
}

TEST(FetchFile, RedirectedFileComesInRangesFromTheTargetWithoutCredentials) {
  TempDir dir;
  FakeServer server;
  const std::string content = Content(30000);
  server.On("GET", "/file", Reply::Redirect(302, server.Url("/signed")));
  server.On("GET", "/signed", [&](const RecordedRequest& r) { return Reply::Ranged(content, r); });
  auto written = FetchFile(RedirectRequest(server, dir, 30000), Credentials());
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(dir.ReadFile("out.bin"), content);
  EXPECT_EQ(written->Sha1, Sums(content).Sha1);
  const auto requests = server.Requests();
  // One request to /file, answered by the redirect, and three for the ranges set by SplitCount.
  ASSERT_EQ(requests.size(), 4u);
  // The first request must be the one to /file, as the target is known only from its answer. The
  // loop checks the same things on the other three, so their order does not matter. Credentials
  // sent along would reach whatever server a redirect names.
  EXPECT_TRUE(requests[0].HasHeader("Authorization"));
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].path, "/signed");
    EXPECT_TRUE(requests[i].HasHeader("Range"));
    EXPECT_FALSE(requests[i].HasHeader("Authorization"));
  }
}

TEST(FetchFile, FailedRangesOfARedirectFailTheFetch) {
  TempDir dir;
  FakeServer server;
  server.On("GET", "/file", Reply::Redirect(302, server.Url("/signed")));
  server.On("GET", "/signed", Reply::Text(403, "expired"));
  // Starts as a success, so the check below passes only if FetchFile really returned an error.
  Result<digest::Digests> written = digest::Digests{};
  testsupport::CaptureStdout(
      [&] { written = FetchFile(RedirectRequest(server, dir, 30000), Credentials()); });
  EXPECT_FALSE(written.has_value());
  // Nothing may be left under the final name, not even an empty or partial file.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("out.bin")));
}

TEST(FetchFile, RedirectModeKeepsAFileServedDirectlyAndWordsAnErrorAnswer) {
  TempDir dir;
  FakeServer server;
  server.On("GET", "/file", Reply::Text(200, "whole"));
  std::string out = testsupport::CaptureStdout([&] {
    auto written = FetchFile(RedirectRequest(server, dir, 5), Credentials());
    EXPECT_TRUE(written.has_value());
  });
  EXPECT_EQ(dir.ReadFile("out.bin"), "whole");
  // The body of the 200 answer is the file itself; it is not asked for again in ranges.
  EXPECT_EQ(server.RequestCount(), 1u);
  EXPECT_NE(out.find("[Info:] Ovento response: 200 OK"), std::string::npos) << out;

  // The same address now fails, while out.bin from the first fetch is still in place.
  server.On("GET", "/file", Reply::Text(404, "gone"));
  std::optional<Error> failure;
  out = testsupport::CaptureStdout([&] {
    auto written = FetchFile(RedirectRequest(server, dir, 5), Credentials());
    if (!written) failure = written.error();
  });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, ErrorKind::kHttpStatus);
  EXPECT_EQ(failure->status, 404);
  // rfind from position 0 tests for a prefix; more text may follow the status.
  EXPECT_EQ(failure->message.rfind("Ovento response: 404 Not Found", 0), 0u) << failure->message;
  EXPECT_NE(out.find("[Error:] Ovento response: 404 Not Found"), std::string::npos) << out;
  // The body "gone" of the error answer must not replace the file that was there before.
  EXPECT_EQ(dir.ReadFile("out.bin"), "whole");
}

}  // namespace
}  // namespace korvel::service
