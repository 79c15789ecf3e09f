// The sandbox facing a hostile or broken client: bodies that stop short,
// races between requests on the same content, documents nested without end,
// names no path can hold, idle connections, queries the database cannot run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/sandbox_process.hpp"

using sandboxtest::RawExchange;
using sandboxtest::SandboxProcess;
using sandboxtest::TempDir;
using Json = nlohmann::json;

namespace {

// Runs a loop on its own thread until the loop ends or the object goes (also
// when a failed assertion leaves the test early).
class Background {
 public:
  // The thread starts in the initializer list and runs its own copy of the loop, which gets the
  // stop flag by reference. The lambda holds `this`, so the object must stay where it is while the
  // thread runs.
  explicit Background(std::function<void(const std::atomic<bool>& stop)> loop)
      : thread_([this, loop] { loop(stop_); }) {}
  // Setting the flag comes before the join, or the join would wait for the loop's full count. The
  // join itself is required: destroying a `std::thread` that is still joinable ends the program.
  // If the loop has already finished, the join returns at once.
  ~Background() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Declared before `thread_` because members are initialized in declaration order: the flag must
  // be false before the new thread first reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// GoogleTest builds a new fixture for each test, so each one works against its own server process
// and data folder and may damage them freely.
class RobustnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = std::make_unique<SandboxProcess>(dir_.Path() / "data");
    // A fatal failure in `SetUp` makes GoogleTest skip the test body, so the tests may use the
    // prefixes and the client without checking them.
    ASSERT_TRUE(sandbox_->Running());
    sv_ = sandbox_->Prefix("stavora");
    ov_ = sandbox_->Prefix("ovento-api");
    client_ = sandbox_->Client();
  }

  // The status of a raw answer, or -1 when none came.
  static int StatusOf(const std::string& answer) {
    // The prefix has 9 characters, so the three digits after it are the status: "HTTP/1.1 201
    // Created" gives 201. An empty answer lacks the prefix and gives -1.
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(answer.substr(9, 3)) : -1;
  }

  // A request head with the API key, for raw exchanges.
  std::string Head(const std::string& method, const std::string& target,
                   const std::string& headers) const {
    // Each line in `headers` must bring its own CRLF, because the last CRLF here is the blank line
    // that ends the head. An empty `headers` is fine. The caller appends the body, if there is
    // one.
    return method + " " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Korvel-Sva-Api: " + sandbox_->apiKey + "\r\n" +
           headers + "\r\n";
  }

  // A failed request has no response to read, and -1 equals no HTTP status, so the comparison in
  // the test fails instead of a null result being dereferenced.
  int Status(const httplib::Result& r) const { return r ? r->status : -1; }

  // Declared first so that it is destroyed last: the server process goes before the folder that
  // holds its data.
  TempDir dir_;
  std::unique_ptr<SandboxProcess> sandbox_;
  std::unique_ptr<httplib::Client> client_;
  std::string sv_, ov_;
};

TEST_F(RobustnessTest, BodiesThatDoNotArriveWholeAreRefusedAndStoreNothing) {
  // The repository and the package have to exist, or an upload below them could be turned down for
  // a reason that has nothing to do with its body.
  ASSERT_EQ(Status(client_->Post((ov_ + "repos/acme/main").c_str(), "", "application/json")), 201);
  ASSERT_EQ(Status(client_->Post((ov_ + "packages/acme/main").c_str(), R"({"name":"tool"})",
                                 "application/json")),
            201);
  auto tmp = dir_.Path() / "data" / "tmp";
  struct Case {
    const char* what;
    std::string headers;
    std::string body;
    bool clientStays;  // else the client goes away after the bytes
  };
  // The first case announces 1000 bytes and sends 500. The second sends two complete chunks but no
  // zero-size chunk to end the body. In the third, "zz" cannot be read as a chunk size, so the
  // server can tell at once that the body is bad while the client is still there to hear it.
  const std::vector<Case> cases = {
      {"half of the announced length", "Content-Length: 1000\r\n", std::string(500, 'h'), false},
      {"chunks without the last chunk", "Transfer-Encoding: chunked\r\n",
       "5\r\nhello\r\n5\r\nworld\r\n", false},
      {"a chunk size that is not hexadecimal", "Transfer-Encoding: chunked\r\n",
       "zz\r\nhello\r\n0\r\n\r\n", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "cut" + std::to_string(n++) + ".bin";
    for (const std::string& target :
         {sv_ + "repo/" + name, ov_ + "content/acme/main/tool/1.0/" + name}) {
      // The wait is zero for a client that goes away, since it reads no answer; a client that
      // stays gives the server up to 10 seconds.
      std::string answer =
          RawExchange(sandbox_->Port(), Head("PUT", target, c.headers) + c.body, !c.clientStays,
                      std::chrono::seconds(c.clientStays ? 10 : 0));
      if (c.clientStays) {
        EXPECT_EQ(StatusOf(answer), 400) << c.what << " " << target << "\n" << answer;
      }
    }
    // A stored cut upload would show within moments; give it a second to show.
    auto stored = [&] {
      // On the Stavora side, any status but 404 counts as stored. That includes the -1 of a
      // request without an answer, so a server that died fails the test as well. On the other side
      // the name is looked for in the version's file list.
      auto files = client_->Get((ov_ + "packages/acme/main/tool/versions/1.0/files").c_str());
      return Status(client_->Get((sv_ + "repo/" + name).c_str())) != 404 ||
             (files && files->body.find(name) != std::string::npos);
    };
    bool seen = false;
    // 20 rounds of 50 ms make up the second. The loop ends early only when the upload shows, so a
    // passing case takes the full time.
    for (int i = 0; i < 20 && !seen; ++i) {
      seen = stored();
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_FALSE(seen) << c.what << ": the cut upload was stored";
  }
  // The server notices a lost client in its own time, so the folder is polled for up to 5 seconds
  // (100 times 50 ms) instead of being checked once.
  for (int i = 0; i < 100 && !std::filesystem::is_empty(tmp); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "a cut upload was left behind";
  // A whole chunked body is stored.
  std::string answer =
      RawExchange(sandbox_->Port(),
                  Head("PUT", sv_ + "repo/whole.bin", "Transfer-Encoding: chunked\r\n") +
                      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
                  false, std::chrono::seconds(10));
  // The chunk sizes count the leading space of the second piece: 5 for "hello" and 6 for " world",
  // joined to the 11 bytes fetched below.
  EXPECT_EQ(StatusOf(answer), 201) << answer;
  EXPECT_EQ(client_->Get((sv_ + "repo/whole.bin").c_str())->body, "hello world");
}

TEST_F(RobustnessTest, ARequestWithoutContentLengthOrChunksHasAnEmptyBody) {
  // The connection stays open: a server waiting for more would answer only at its read timeout.
  std::string put = RawExchange(sandbox_->Port(), Head("PUT", sv_ + "repo/empty.txt", ""), false,
                                std::chrono::seconds(5));
  EXPECT_EQ(StatusOf(put), 201) << put;
  auto got = client_->Get((sv_ + "repo/empty.txt").c_str());
  ASSERT_TRUE(got);
  // An empty body still makes an item, so the fetch has to answer 200 with nothing in it and not
  // 404.
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "");
  std::string post = RawExchange(sandbox_->Port(), Head("POST", ov_ + "repos/acme/bare", ""), false,
                                 std::chrono::seconds(5));
  EXPECT_EQ(StatusOf(post), 201) << post;
}

TEST_F(RobustnessTest, ChecksumDeployRacingADeleteNeverLosesTheContent) {
  const std::string content = "shared content for the race";
  ASSERT_EQ(
      Status(client_->Put((sv_ + "race/seed.bin").c_str(), content, "application/octet-stream")),
      201);
  // The checksum comes from the server's own record of the seed, so the test needs no SHA-1 code.
  std::string sha1 = Json::parse(
      client_->Get((sv_ + "api/storage/race/seed.bin").c_str())->body)["checksums"]["sha1"];
  // With the seed gone, the content exists only while the other thread's `a.bin` does. That makes
  // the deploys below hit or miss depending on timing.
  ASSERT_EQ(client_->Delete((sv_ + "race/seed.bin").c_str())->status, 204);

  // One client keeps storing the content under one name and deleting it again.
  Background churn([&](const std::atomic<bool>& stop) {
    // A client of its own keeps this thread's requests independent of the main thread's, so that
    // the two streams can overlap.
    auto c = sandbox_->Client();
    for (int i = 0; i < 400 && !stop; ++i) {
      c->Put((sv_ + "race/a.bin").c_str(), content, "application/octet-stream");
      c->Delete((sv_ + "race/a.bin").c_str());
    }
  });
  int deployed = 0;
  for (int i = 0; i < 400; ++i) {
    auto r = client_->Put((sv_ + "race/b.bin").c_str(),
                          {{"X-Checksum-Deploy", "true"}, {"X-Checksum-Sha1", sha1}}, "",
                          "application/octet-stream");
    ASSERT_TRUE(r);
    // Both answers are right: 201 if the content was there at that moment, 404 if `a.bin` had just
    // been deleted.
    ASSERT_TRUE(r->status == 201 || r->status == 404) << r->status << " " << r->body;
    if (r->status != 201) continue;
    ++deployed;
    auto got = client_->Get((sv_ + "race/b.bin").c_str());
    ASSERT_TRUE(got);
    // After a 201, `b.bin` must hold the content in its own right. If the delete of `a.bin` could
    // still remove the shared bytes, this fetch would fail.
    ASSERT_EQ(got->status, 200) << "after deploy " << deployed << ": " << got->body;
    ASSERT_EQ(got->body, content);
    // `b.bin` has to go before the next round. Left in place, it would keep the content alive,
    // later deploys would find it regardless of `a.bin`, and the race would be over.
    ASSERT_EQ(client_->Delete((sv_ + "race/b.bin").c_str())->status, 204);
  }
  // If all 400 deploys missed, the checks inside the loop would not have run, and the test would
  // have shown nothing.
  EXPECT_GT(deployed, 0) << "no checksum deploy found the content";
}

TEST_F(RobustnessTest, GetRacingPutAndDeleteAnswersTheContentOr404) {
  // The body is large enough to take many socket reads, which gives a delete the chance to fall in
  // the middle of an answer.
  const std::string content(300000, 'g');
  Background churn([&](const std::atomic<bool>& stop) {
    auto c = sandbox_->Client();
    for (int i = 0; i < 300 && !stop; ++i) {
      c->Put((sv_ + "flip/f.bin").c_str(), content, "application/octet-stream");
      c->Delete((sv_ + "flip/f.bin").c_str());
    }
  });
  int served = 0;
  for (int i = 0; i < 600; ++i) {
    auto r = client_->Get((sv_ + "flip/f.bin").c_str());
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->status == 200 || r->status == 404) << r->status << " " << r->body;
    if (r->status == 200) {
      ++served;
      // A 200 commits the server to the whole content: a delete that arrives during the answer
      // must not shorten or change it.
      ASSERT_EQ(r->body, content);
    }
  }
  // The count is reported, not asserted, because it depends on timing: a run in which all fetches
  // met a 404 also passes.
  RecordProperty("served", served);
}

TEST_F(RobustnessTest, DeeplyNestedJsonIsRefusedWith400) {
  ASSERT_EQ(Status(client_->Post((ov_ + "repos/acme/main").c_str(), "", "application/json")), 201);
  // Builds `depth` objects inside one another around a number: `nested(2)` is {"a":{"a":1}}.
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "{\"a\":";
    s += "1";
    for (int i = 0; i < depth; ++i) s += "}";
    return s;
  };
  struct Case {
    std::string method, path, body;
  };
  // The build documents that carry a name and a number are complete apart from their depth, so the
  // 400 must come from the nesting. With the outer object, `nested(65)` makes 66 levels, which is
  // refused, while the document after the loop has 61 and is taken. A change of the limit has to
  // stay between the two.
  const std::vector<Case> cases = {
      {"PUT", sv_ + "api/build/", std::string(100000, '[') + std::string(100000, ']')},
      {"PUT", sv_ + "api/build/", R"({"name":"b","number":"1","x":)" + nested(100000) + "}"},
      {"PUT", sv_ + "api/build/", R"({"name":"b","number":"1","x":)" + nested(65) + "}"},
      {"POST", ov_ + "repos/acme/deep", nested(10000)},
      {"POST", ov_ + "packages/acme/main", R"({"name":"p","x":)" + nested(10000) + "}"},
      {"POST", sandbox_->Prefix("wardline") + "api/v1/instances", nested(10000)},
  };
  for (const auto& c : cases) {
    auto r = c.method == "PUT" ? client_->Put(c.path.c_str(), c.body, "application/json")
                               : client_->Post(c.path.c_str(), c.body, "application/json");
    ASSERT_TRUE(r) << "no answer to " << c.method << " " << c.path << ": the server died";
    EXPECT_EQ(r->status, 400) << c.method << " " << c.path;
  }
  // Nesting within the limit is still taken.
  auto ok = client_->Put((sv_ + "api/build/").c_str(),
                         R"({"name":"b","number":"1","x":)" + nested(60) + "}", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 204) << ok->body;
}

TEST_F(RobustnessTest, NamesThatNoPathCouldFetchAreRefused) {
  ASSERT_EQ(Status(client_->Put((sv_ + "repo/a.txt").c_str(), "a", "text/plain")), 201);
  struct Case {
    std::string method, target;
  };
  // %00 is a NUL byte, which would end a C string early. %FF occurs nowhere in UTF-8, and %C3
  // opens a two-byte sequence that %28 cannot complete. The last case puts the bad byte in a
  // property value, not in the name.
  const std::vector<Case> cases = {
      {"POST", "api/move/repo/a.txt?to=repo/n%00ul"},
      {"POST", "api/copy/repo/a.txt?to=repo/n%00ul"},
      {"POST", "api/copy/repo/a.txt?to=repo/%FF.txt"},
      {"POST", "api/move/repo/a.txt?to=repo/%C3%28"},
      {"PUT", "repo/%FF.txt"},
      {"PUT", "repo/%ED%A0%80.txt"},  // a UTF-16 surrogate
      {"PUT", "repo/%C0%AF.txt"},     // an overlong "/"
      {"PUT", "repo/x.txt;k=%FF"},
  };
  for (const auto& c : cases) {
    std::string path = sv_ + c.target;
    auto r = c.method == "PUT" ? client_->Put(path.c_str(), "x", "text/plain")
                               : client_->Post(path.c_str(), "", "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << c.method << " " << c.target;
  }
  auto all = client_->Post((sv_ + "api/search/uql").c_str(), "items.find({})", "text/plain");
  ASSERT_TRUE(all);
  // One result means that `a.txt` is still the sole item, so no refused request stored something
  // before it was turned down.
  EXPECT_EQ(Json::parse(all->body)["results"].size(), 1u) << all->body;
  // Two of the cases were moves of this file, and a refused move must leave its source in place.
  EXPECT_EQ(client_->Get((sv_ + "repo/a.txt").c_str())->body, "a");
  // Names in other scripts are fine.
  EXPECT_EQ(Status(client_->Put((sv_ + "repo/%C3%A9t%C3%A9.txt").c_str(), "e", "text/plain")), 201);
  EXPECT_EQ(
      Status(client_->Post((sv_ + "api/copy/repo/a.txt?to=repo/%E2%82%AC.txt").c_str(), "", "")),
      200);
}

TEST_F(RobustnessTest, QueriesBeyondWhatCanRunAreRefusedWithAReason) {
  ASSERT_EQ(Status(client_->Put((sv_ + "repo/a.txt").c_str(), "a", "text/plain")), 201);
  auto query = [&](const std::string& criteria) {
    return client_->Post((sv_ + "api/search/uql").c_str(), "items.find(" + criteria + ")",
                         "text/plain");
  };
  // `alternatives(2)` gives {"$or":[{"name":"n0"},{"name":"n1"}]}.
  auto alternatives = [](int n) {
    std::string s = R"({"$or":[)";
    for (int i = 0; i < n; ++i)
      s += std::string(i ? "," : "") + R"({"name":"n)" + std::to_string(i) + "\"}";
    return s + "]}";
  };
  // The sizes do not fit a signed 64-bit integer: the third is 2^64-1, about twice the largest
  // value. The last query is valid in form but too long. The server has to say so with a 400
  // instead of passing on a failure from the database.
  for (const std::string& bad :
       {std::string(R"({"size":1e300})"), std::string(R"({"size":{"$lt":-1e300}})"),
        std::string(R"({"size":18446744073709551615})"), alternatives(40000)}) {
    auto r = query(bad);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad.substr(0, 80);
    EXPECT_NE(r->body.find("Failed to parse query"), std::string::npos) << r->body;
  }
  // Long lists within the limit run.
  auto many = query(alternatives(3000) + "");
  ASSERT_TRUE(many);
  EXPECT_EQ(many->status, 200) << many->body.substr(0, 300);
  std::string nested = R"({"name":{"$eq":"a.txt"}})";
  // Each turn wraps the criterion in one more `$and`, so the query ends up 60 groups deep and
  // still has to find its way to the name test inside.
  for (int i = 0; i < 60; ++i) nested = R"({"$and":[)" + nested + "]}";
  auto deep = query(nested);
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->status, 200) << deep->body;
  // 1e18 is written as a floating-point number but lies below the signed 64-bit limit of about
  // 9.2e18, so it is a usable bound, and the one-byte file is below it.
  auto big = query(R"({"size":{"$lt":1e18}})");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 200);
  EXPECT_EQ(Json::parse(big->body)["results"].size(), 1u);
}

TEST_F(RobustnessTest, InternalErrorsDoNotShowServerPaths) {
  // Without its folder for uploads in progress, the server cannot take an upload.
  std::filesystem::remove_all(dir_.Path() / "data" / "tmp");
  auto r = client_->Put((sv_ + "repo/a.txt").c_str(), "a", "text/plain");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body.find(dir_.Path().string()), std::string::npos) << r->body;
  // The folder's name is looked for on its own too, in case the answer shows a path without the
  // part above the data folder.
  EXPECT_EQ(r->body.find("/tmp"), std::string::npos) << r->body;
}

TEST_F(RobustnessTest, IdleConnectionsDoNotHoldUpOtherClients) {
  // 200 connections that send nothing, and some that stop in the middle of their request line.
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    int fd = sandboxtest::ConnectLoopback(sandbox_->Port());
    ASSERT_GE(fd, 0);
    // Every fourth connection, 50 in total, sends the 16 bytes of an unfinished request line. The
    // negation and the cast silence the warning about the ignored result of `write`.
    if (i % 4 == 0) (void)!write(fd, "GET /stavora/ HT", 16);
    idle.push_back(fd);
  }
  // A stall would last until the idle connections time out; this client waits a few seconds at
  // most.
  auto quick = sandbox_->Client();
  quick->set_connection_timeout(3);
  quick->set_read_timeout(3);
  for (int i = 0; i < 20; ++i) {
    auto r = quick->Put((sv_ + "busy/f" + std::to_string(i)).c_str(), "data", "text/plain");
    ASSERT_TRUE(r) << "request " << i << " got no answer while 200 connections were idle";
    EXPECT_EQ(r->status, 201);
  }
  // The connections have to stay open until the last request is answered, so they are closed only
  // here.
  for (int fd : idle) close(fd);
}

}  // namespace
