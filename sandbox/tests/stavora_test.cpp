// Round trips against the running sandbox: the Stavora side.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "support/sandbox_process.hpp"

using sandboxtest::RandomBytes;
using sandboxtest::SandboxProcess;
using sandboxtest::TempDir;
using Json = nlohmann::json;

namespace {

class StavoraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `ExtraArgs` is virtual and is called here, not in a constructor, where a derived fixture's
    // override would not take effect yet.
    sandbox_ = std::make_unique<SandboxProcess>(dir_.Path() / "data", ExtraArgs());
    ASSERT_TRUE(sandbox_->Running());
    base_ = sandbox_->Prefix("stavora");
    client_ = sandbox_->Client();
  }
  // A derived fixture overrides this to start the server with other options.
  virtual std::vector<std::string> ExtraArgs() { return {}; }

  // The path goes into the request as it stands, so callers can add properties (";k=v") or percent
  // escapes to it. Without an answer the result is -1, which matches no expected status.
  int Deploy(const std::string& path, const std::string& body, httplib::Headers headers = {}) {
    auto r = client_->Put((base_ + path).c_str(), headers, body, "application/octet-stream");
    return r ? r->status : -1;
  }

  // Names (repo/path/name) that a query finds, as a set.
  std::set<std::string> Find(const std::string& criteria, int* status = nullptr) {
    // The criteria are pasted in unchanged, and `include` asks for the three fields that make up a
    // name.
    auto r = client_->Post((base_ + "api/search/uql").c_str(),
                           "items.find(" + criteria + ").include(\"repo\",\"path\",\"name\")",
                           "text/plain");
    std::set<std::string> found;
    if (status) *status = r ? r->status : -1;
    // `ADD_FAILURE` marks the test as failed but lets it go on; the fatal `ASSERT` macros cannot
    // be used in a function that returns a value. The caller then gets an empty set, so a test
    // that expects no match still fails when the query itself does.
    if (!r || r->status != 200) {
      ADD_FAILURE() << criteria << ": " << (r ? r->body : "no answer");
      return found;
    }
    Json answer = Json::parse(r->body);
    for (const auto& item : answer["results"]) {
      // An item directly in its repository has the path ".", so it appears as
      // "other/./second.txt".
      found.insert(item["repo"].get<std::string>() + "/" + item["path"].get<std::string>() + "/" +
                   item["name"].get<std::string>());
    }
    return found;
  }

  // The folder is declared before the server so that it outlives it: members are destroyed in
  // reverse order.
  TempDir dir_;
  std::unique_ptr<SandboxProcess> sandbox_;
  std::unique_ptr<httplib::Client> client_;
  std::string base_;
};

TEST_F(StavoraTest, EveryServiceRefusesMissingOrWrongCredentials) {
  auto anonymous = sandbox_->Client(false);
  httplib::Client wrong("127.0.0.1", sandbox_->Port());
  // The user name is right and only the password is wrong, so this is not the same case as an
  // unknown user.
  wrong.set_basic_auth(sandbox_->user, "not-the-password");
  for (const std::string& prefix :
       {sandbox_->Prefix("stavora"), sandbox_->Prefix("ovento-api"),
        sandbox_->Prefix("ovento-download"), sandbox_->Prefix("wardline")}) {
    // Nothing is stored under this name, yet the answer must be 401 and not 404: credentials are
    // checked before the path, and a stranger does not learn what exists.
    auto r = anonymous->Get((prefix + "anything").c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << prefix;
    auto w = wrong.Get(prefix.c_str());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->status, 401) << prefix;
  }
  auto put = anonymous->Put((base_ + "repo/a.txt").c_str(), "content", "text/plain");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 401);
  // A 401 alone does not prove that the body was dropped, so a client with valid credentials looks
  // for the file.
  EXPECT_EQ(client_->Get((base_ + "repo/a.txt").c_str())->status, 404)
      << "the refused upload was stored";

  httplib::Client byKey("127.0.0.1", sandbox_->Port());
  // The key in its header is enough without a user name or password. The second call to
  // `set_default_headers` replaces the first set, so the altered key is then sent alone.
  byKey.set_default_headers({{"X-Korvel-Sva-Api", sandbox_->apiKey}});
  EXPECT_EQ(byKey.Get(base_.c_str())->status, 200);
  byKey.set_default_headers({{"X-Korvel-Sva-Api", sandbox_->apiKey + "x"}});
  EXPECT_EQ(byKey.Get(base_.c_str())->status, 401);
  // The refused attempts before this must not shut out a client with the right credentials.
  EXPECT_EQ(client_->Get(base_.c_str())->status, 200);
}

TEST_F(StavoraTest, DeployThenFetchWithHeadAndRanges) {
  std::string content = RandomBytes(100000, 7);
  ASSERT_EQ(Deploy("libs/dir/data.bin", content), 201);

  auto head = client_->Head((base_ + "libs/dir/data.bin").c_str());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "100000");
  EXPECT_EQ(head->get_header_value("Accept-Ranges"), "bytes");
  // SHA-1 is 20 bytes and MD5 16, which makes 40 and 32 hexadecimal digits.
  EXPECT_EQ(head->get_header_value("X-Checksum-Sha1").size(), 40u);
  EXPECT_EQ(head->get_header_value("X-Checksum-Md5").size(), 32u);
  // An answer to HEAD announces the length that GET would have, but carries no body.
  EXPECT_TRUE(head->body.empty());

  auto whole = client_->Get((base_ + "libs/dir/data.bin").c_str());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  // Compared inside `EXPECT_TRUE`, because `EXPECT_EQ` would print 100,000 random bytes when it
  // fails.
  EXPECT_TRUE(whole->body == content);

  struct Case {
    std::string range;
    int status;
    size_t from, length;  // expected slice of the content
    std::string contentRange;
  };
  // Both ends of a range are inclusive, so 0-9 is 10 bytes. "-5" means the last five bytes,
  // starting at 100000 - 5 = 99995. An end beyond the file is cut to the last byte, 99999, which
  // leaves 50,000 bytes from 50000 on. A start at 100000 is one past the last byte: nothing can be
  // served, and the 416 names the size instead.
  for (const auto& c : std::vector<Case>{
           {"bytes=0-9", 206, 0, 10, "bytes 0-9/100000"},
           {"bytes=99990-", 206, 99990, 10, "bytes 99990-99999/100000"},
           {"bytes=-5", 206, 99995, 5, "bytes 99995-99999/100000"},
           {"bytes=50000-200000", 206, 50000, 50000, "bytes 50000-99999/100000"},
           {"bytes=100000-", 416, 0, 0, "bytes */100000"},
       }) {
    auto r = client_->Get((base_ + "libs/dir/data.bin").c_str(), {{"Range", c.range}});
    ASSERT_TRUE(r) << c.range;
    EXPECT_EQ(r->status, c.status) << c.range;
    EXPECT_EQ(r->get_header_value("Content-Range"), c.contentRange) << c.range;
    // The 416 answer has no slice of the content to compare.
    if (c.status == 206) {
      EXPECT_TRUE(r->body == content.substr(c.from, c.length)) << c.range;
    }
  }
  // A malformed range is refused, never answered with a cut body.
  auto bad = client_->Get((base_ + "libs/dir/data.bin").c_str(), {{"Range", "bytes=x-y"}});
  ASSERT_TRUE(bad);
  // The exact code is left open; what counts is that the client is told of its mistake and gets a
  // message.
  EXPECT_GE(bad->status, 400);
  EXPECT_LT(bad->status, 500);
  EXPECT_NE(bad->body.find("message"), std::string::npos) << bad->body;

  // Three things can be missing: the file in a folder that exists, the folder, and the whole
  // repository. The answer is the same for each.
  EXPECT_EQ(client_->Get((base_ + "libs/dir/missing.bin").c_str())->status, 404);
  EXPECT_EQ(client_->Get((base_ + "libs/nodir/").c_str())->status, 404);
  EXPECT_EQ(client_->Get((base_ + "nolibs/").c_str())->status, 404);
}

TEST_F(StavoraTest, FoldersListTheirChildren) {
  ASSERT_EQ(Deploy("libs/a.txt", "a"), 201);
  ASSERT_EQ(Deploy("libs/dir/b.txt", "b"), 201);
  ASSERT_EQ(Deploy("libs/dir/sub/c.txt", "c"), 201);
  struct Case {
    std::string path;
    Json children;
  };
  // A listing holds direct children only: `c.txt` lies two folders below `libs` and shows there
  // just as "/dir". The middle case leaves out the trailing slash and still gets a folder listing.
  // JSON arrays compare in order, so the order of the children is checked too.
  for (const auto& c : std::vector<Case>{
           {"libs/", Json::array({{{"uri", "/a.txt"}, {"folder", false}},
                                  {{"uri", "/dir"}, {"folder", true}}})},
           {"libs/dir", Json::array({{{"uri", "/b.txt"}, {"folder", false}},
                                     {{"uri", "/sub"}, {"folder", true}}})},
           {"libs/dir/sub/", Json::array({{{"uri", "/c.txt"}, {"folder", false}}})},
       }) {
    auto r = client_->Get((base_ + c.path).c_str());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << c.path;
    EXPECT_EQ(Json::parse(r->body)["children"], c.children) << c.path;
  }
}

TEST_F(StavoraTest, EmptyFileRoundTrip) {
  ASSERT_EQ(Deploy("libs/empty.txt", ""), 201);
  auto r = client_->Get((base_ + "libs/empty.txt").c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body.empty());
  // This is the SHA-1 of zero bytes: an empty file has a checksum like others and can be verified
  // in the same way.
  EXPECT_EQ(r->get_header_value("X-Checksum-Sha1"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_F(StavoraTest, ChecksumHeadersAreVerified) {
  const std::string content = "hello world\n";
  const std::string sha1 = "22596363b3de40b06f981fb85d82312e8c0ed511";
  const std::string md5 = "6f5902ac237024bdd0c176cb93063dc4";
  EXPECT_EQ(Deploy("r/ok.txt", content, {{"X-Checksum-Sha1", sha1}, {"X-Checksum-Md5", md5}}), 201);
  // 40 zeros are a well-formed SHA-1 that does not belong to the content, so the answer is 409, a
  // conflict between header and body.
  EXPECT_EQ(Deploy("r/badsha.txt", content, {{"X-Checksum-Sha1", std::string(40, '0')}}), 409);
  // The right SHA-1 does not make up for a wrong MD5: both headers are compared when both are
  // sent.
  EXPECT_EQ(Deploy("r/badmd5.txt", content,
                   {{"X-Checksum-Sha1", sha1}, {"X-Checksum-Md5", std::string(32, 'a')}}),
            409);
  // A refused upload leaves no item behind.
  EXPECT_EQ(client_->Get((base_ + "r/badsha.txt").c_str())->status, 404);
  EXPECT_EQ(client_->Get((base_ + "r/badmd5.txt").c_str())->status, 404);
  auto ok = client_->Get((base_ + "r/ok.txt").c_str());
  // The checksums that were sent come back on the fetch, so the stored values agree with those of
  // the client.
  EXPECT_EQ(ok->get_header_value("X-Checksum-Sha1"), sha1);
  EXPECT_EQ(ok->get_header_value("X-Checksum-Md5"), md5);
}

TEST_F(StavoraTest, ChecksumDeployHitAndMiss) {
  const std::string content = "shared content";
  ASSERT_EQ(Deploy("r/first.txt", content), 201);
  std::string sha1 =
      client_->Head((base_ + "r/first.txt").c_str())->get_header_value("X-Checksum-Sha1");

  // With these headers the client offers content by its checksum and sends no bytes. If the server
  // already has the content, it makes a new item for it.
  httplib::Headers hit = {{"X-Checksum-Deploy", "true"}, {"X-Checksum-Sha1", sha1}};
  EXPECT_EQ(Deploy("other/second.txt;k=v", "", hit), 201);
  auto second = client_->Get((base_ + "other/second.txt").c_str());
  // The request body was empty, so these bytes can only come from the content stored under the
  // first name.
  EXPECT_EQ(second->body, content);
  // The properties in the path belong to the new item: the first file has the same content but
  // does not match.
  EXPECT_EQ(Find(R"({"@k": "v"})"), (std::set<std::string>{"other/./second.txt"}));

  // No stored content has this checksum. The 404 tells the client to send the bytes, and no empty
  // item may be left under the name.
  httplib::Headers miss = {{"X-Checksum-Deploy", "true"},
                           {"X-Checksum-Sha1", std::string(40, 'f')}};
  EXPECT_EQ(Deploy("other/third.txt", "", miss), 404);
  EXPECT_EQ(client_->Get((base_ + "other/third.txt").c_str())->status, 404);
}

TEST_F(StavoraTest, QueryOperatorsAndProperties) {
  // The sizes 10, 20, 30 and 40 tell the four files apart in the size queries below, where 20
  // serves as the boundary between `$gt` and `$gte` and between `$lt` and `$lte`.
  ASSERT_EQ(Deploy("repo/a/one.zip;build.name=b;build.number=1", std::string(10, 'x')), 201);
  ASSERT_EQ(Deploy("repo/a/b/two.zip;build.name=b;build.number=2", std::string(20, 'x')), 201);
  // The "+" in a property value is decoded to a space, which is why the query below looks for
  // "linux x64".
  ASSERT_EQ(Deploy("repo/three.txt;os=linux+x64", std::string(30, 'x')), 201);
  ASSERT_EQ(Deploy("other/four.zip", std::string(40, 'x')), 201);

  const std::set<std::string> all = {"repo/a/one.zip", "repo/a/b/two.zip", "repo/./three.txt",
                                     "other/./four.zip"};
  struct Case {
    std::string criteria;
    std::set<std::string> want;
  };
  for (
      const auto& c : std::vector<Case>{
          {R"({})", all},
          {R"({"repo": "repo"})", {"repo/a/one.zip", "repo/a/b/two.zip", "repo/./three.txt"}},
          {R"({"repo": {"$eq": "other"}})", {"other/./four.zip"}},
          {R"({"repo": {"$ne": "repo"}})", {"other/./four.zip"}},
          {R"({"name": {"$match": "*.zip"}})",
           {"repo/a/one.zip", "repo/a/b/two.zip", "other/./four.zip"}},
          {R"({"name": {"$match": "t??.zip"}})", {"repo/a/b/two.zip"}},
          {R"({"name": {"$nmatch": "*.zip"}})", {"repo/./three.txt"}},
          {R"({"size": {"$gt": 20}})", {"repo/./three.txt", "other/./four.zip"}},
          {R"({"size": {"$gte": 20}})",
           {"repo/a/b/two.zip", "repo/./three.txt", "other/./four.zip"}},
          {R"({"size": {"$lt": 20}})", {"repo/a/one.zip"}},
          {R"({"size": {"$lte": 20}, "repo": "repo"})", {"repo/a/one.zip", "repo/a/b/two.zip"}},
          {R"({"size": {"$gt": 10, "$lt": 40}})", {"repo/a/b/two.zip", "repo/./three.txt"}},
          {R"({"path": {"$match": "a*"}})", {"repo/a/one.zip", "repo/a/b/two.zip"}},
          {R"({"path": "."})", {"repo/./three.txt", "other/./four.zip"}},
          {R"({"type": "file", "repo": "other"})", {"other/./four.zip"}},
          {R"({"type": "folder"})", {}},
          {R"({"@build.name": "b"})", {"repo/a/one.zip", "repo/a/b/two.zip"}},
          {R"({"@build.number": {"$match": "2"}})", {"repo/a/b/two.zip"}},
          {R"({"@os": "linux x64"})", {"repo/./three.txt"}},
          {R"({"@build.number": {"$ne": "1"}})",
           {"repo/a/b/two.zip", "repo/./three.txt", "other/./four.zip"}},
          {R"({"$or": [{"name": "one.zip"}, {"name": "four.zip"}]})",
           {"repo/a/one.zip", "other/./four.zip"}},
          {R"({"$and": [{"repo": "repo"}, {"$or": [{"size": 10}, {"size": 30}]}]})",
           {"repo/a/one.zip", "repo/./three.txt"}},
          // The shape that the client's query builder sends.
          {R"({"repo": "repo","@build.name": {"$match" : "b"},"$or": [{"$and": [{"path": {"$match":"a"},"name":{"$match":"*.zip"}}]},{"$and": [{"path": {"$match":"a/*"},"name":{"$match":"*.zip"}}]}]})",
           {"repo/a/one.zip", "repo/a/b/two.zip"}},
          // Values are data, never SQL.
          {R"({"name": "x' OR '1'='1"})", {}},
          {R"({"@k'); DROP TABLE items; --": "v"})", {}},
      }) {
    int status = 0;
    // `Find` reports a refused query itself, so the empty sets expected by some cases mean
    // "nothing matched" and not "query failed".
    EXPECT_EQ(Find(c.criteria, &status), c.want) << c.criteria;
    EXPECT_EQ(status, 200) << c.criteria;
  }
  // Runs after the case whose property name contains a DROP TABLE statement. Had that text reached
  // the database as SQL, the files would be gone.
  EXPECT_EQ(Find("{}"), all) << "the items table survived";
}

TEST_F(StavoraTest, QueryAnswerShapeAndParseErrors) {
  ASSERT_EQ(Deploy("repo/a/one.zip", "12345"), 201);
  auto r = client_->Post((base_ + "api/search/uql").c_str(),
                         R"(items.find({"name": "one.zip"}).include("name","size","actual_sha1"))",
                         "text/plain");
  ASSERT_EQ(r->status, 200);
  Json answer = Json::parse(r->body);
  ASSERT_EQ(answer["results"].size(), 1u);
  // The whole object is compared, so a field that was not asked for fails the test just as a
  // missing one does.
  EXPECT_EQ(answer["results"][0],
            (Json{{"name", "one.zip"},
                  {"size", 5},
                  {"actual_sha1", "8cb2237d0679ca88db6464eac60da96345513964"}}));
  EXPECT_EQ(answer["range"]["total"], 1);

  // The queries go wrong in different places: text that is empty or cut short, an unknown method,
  // field or operator, a value of the wrong type, a field that may not be included, and text after
  // the end. Each has to be answered with 400 and a message, not with an empty result that would
  // look like "nothing found".
  for (std::string bad : {
           "",
           "items.find(",
           "items.find({)",
           "items.find({\"name\": 1",
           "items.search({})",
           "items.find({\"nosuch\": 1})",
           "items.find({\"name\": {\"$like\": \"x\"}})",
           "items.find({\"name\": [1]})",
           "items.find({}).include(\"password\")",
           "items.find({}).drop()",
           "items.find({\"$or\": 5})",
           "items.find({\"size\": {\"$gt\": \"ten\"}})",
           "items.find([])",
           "items.find({}) trailing",
           "items.find({\"type\": {\"$gt\": []}})",
       }) {
    auto e = client_->Post((base_ + "api/search/uql").c_str(), bad, "text/plain");
    ASSERT_TRUE(e) << bad;
    EXPECT_EQ(e->status, 400) << bad;
    EXPECT_NE(e->body.find("message"), std::string::npos) << bad;
  }
  // Brackets nested 200 deep must be turned down with an orderly 400 and must not exhaust the
  // parser's stack.
  std::string deep = "items.find(" + std::string(200, '[') + std::string(200, ']') + ")";
  EXPECT_EQ(client_->Post((base_ + "api/search/uql").c_str(), deep, "text/plain")->status, 400);
  std::string nested = "{}";
  // This nesting uses valid operators, so it passes as syntax and is refused for its depth alone:
  // 100 levels of `$and` are too many.
  for (int i = 0; i < 100; ++i) nested = "{\"$and\": [" + nested + "]}";
  EXPECT_EQ(
      client_->Post((base_ + "api/search/uql").c_str(), "items.find(" + nested + ")", "text/plain")
          ->status,
      400);
}

TEST_F(StavoraTest, MoveCopyAndDelete) {
  ASSERT_EQ(Deploy("repo/dir/a.txt;p=1", "a"), 201);
  ASSERT_EQ(Deploy("repo/dir/sub/b.txt", "b"), 201);
  ASSERT_EQ(Deploy("repo/keep.txt", "k"), 201);

  // Copy one file to a folder keeps its name and properties.
  auto r = client_->Post((base_ + "api/copy/repo/dir/a.txt?to=repo2%2Fcopies%2F").c_str());
  ASSERT_EQ(r->status, 200);
  // The escaped slashes in the target are decoded. The target then ends in "/", so it names a
  // folder, and the file's own name is added to it.
  EXPECT_EQ(client_->Get((base_ + "repo2/copies/a.txt").c_str())->body, "a");
  EXPECT_EQ(Find(R"({"@p": "1"})"),
            (std::set<std::string>{"repo/dir/a.txt", "repo2/copies/a.txt"}));

  // Move a folder: everything below it keeps its place relative to the folder.
  r = client_->Post((base_ + "api/move/repo/dir/?to=moved/x/").c_str());
  ASSERT_EQ(r->status, 200);
  // The copy in `repo2` is left out by the query. Nothing under `repo/dir` remains, and
  // `sub/b.txt` has kept its subfolder below the new place.
  EXPECT_EQ(Find(R"({"repo": {"$ne": "repo2"}})"),
            (std::set<std::string>{"moved/x/a.txt", "moved/x/sub/b.txt", "repo/./keep.txt"}));
  EXPECT_EQ(client_->Get((base_ + "moved/x/sub/b.txt").c_str())->body, "b");

  // Move one file to a new name.
  r = client_->Post((base_ + "api/move/repo/keep.txt?to=repo/renamed.txt").c_str());
  ASSERT_EQ(r->status, 200);
  // The target has no trailing slash, so it is taken as the full new name. The old name has to be
  // gone, which is what sets a move apart from a copy.
  EXPECT_EQ(client_->Get((base_ + "repo/keep.txt").c_str())->status, 404);
  EXPECT_EQ(client_->Get((base_ + "repo/renamed.txt").c_str())->body, "k");

  // A source that does not exist is a 404. The two requests after it have a good source but an
  // unusable target, one missing and one with a ".." segment, and get a 400.
  EXPECT_EQ(client_->Post((base_ + "api/move/repo/nothing.txt?to=repo/x.txt").c_str())->status,
            404);
  EXPECT_EQ(client_->Post((base_ + "api/copy/repo/renamed.txt").c_str())->status, 400);
  EXPECT_EQ(client_->Post((base_ + "api/copy/repo/renamed.txt?to=repo/../etc/x").c_str())->status,
            400);

  // Delete a folder in one request, then a single file.
  EXPECT_EQ(client_->Delete((base_ + "moved/x/").c_str())->status, 204);
  // Both files below the folder went with one request, although one of them lay in a subfolder.
  EXPECT_EQ(Find(R"({"repo": "moved"})"), (std::set<std::string>{}));
  EXPECT_EQ(client_->Delete((base_ + "repo/renamed.txt").c_str())->status, 204);
  EXPECT_EQ(client_->Get((base_ + "repo/renamed.txt").c_str())->status, 404);
  // Deleting the same name again is a 404, so the answer tells a client whether there was
  // something to delete.
  EXPECT_EQ(client_->Delete((base_ + "repo/renamed.txt").c_str())->status, 404);
  // The copy still has its content after the original went.
  EXPECT_EQ(client_->Get((base_ + "repo2/copies/a.txt").c_str())->body, "a");
}

TEST_F(StavoraTest, PathsWithDotSegmentsAreRefused) {
  // "%2e%2e" is ".." in escaped form, so the check has to look at the decoded path; testing the
  // raw text would let it through. "%zz" is not an escape at all and is refused as well, not taken
  // literally.
  for (std::string path : {"repo/../x.txt", "repo/./x.txt", "repo/%2e%2e/x.txt", "repo/a%zz.txt"}) {
    EXPECT_EQ(Deploy(path, "x"), 400) << path;
    // Reading is refused with 400 too, not 404: such a path is invalid whether or not something is
    // stored.
    auto r = client_->Get((base_ + path).c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << path;
  }
}

TEST_F(StavoraTest, BuildDocuments) {
  const std::string doc =
      R"({"name":"app","number":"7","started":"2026-12-20T06:00:00.000+0000","modules":[{"id":"app"}]})";
  auto r =
      client_->Put((base_ + "api/build/").c_str(), doc, "application/vnd.org.korvel.stavora+json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  // The name and the number inside the document form its address: "app" and "7" give `app/7`.
  auto stored = client_->Get((base_ + "api/build/app/7").c_str());
  ASSERT_EQ(stored->status, 200);
  // Both sides are parsed first, so spacing and the order of keys do not matter.
  EXPECT_EQ(Json::parse(stored->body), Json::parse(doc));
  // The build page the client prints after a publish.
  auto page = client_->Get((base_ + "webapp/builds/app/7").c_str());
  ASSERT_EQ(page->status, 200);
  EXPECT_EQ(Json::parse(page->body), Json::parse(doc));
  EXPECT_EQ(client_->Get((base_ + "webapp/builds/app/8").c_str())->status, 404);
  // `webapp` is taken by the build pages and cannot serve as a repository name.
  EXPECT_EQ(Deploy("webapp/x.txt", "x"), 400);

  // In turn: JSON that is cut off, an array where an object is needed, a missing name, a missing
  // number, and modules that are not a list.
  for (std::string bad : {"{\"name\":", "[]", "{\"number\":\"1\"}", "{\"name\":\"a\"}",
                          "{\"name\":\"a\",\"number\":\"1\",\"modules\":5}"}) {
    auto e = client_->Put((base_ + "api/build/").c_str(), bad,
                          "application/vnd.org.korvel.stavora+json");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, 400) << bad;
    // `rfind` with position 0 matches only at the start, so the answer must begin with this text.
    EXPECT_EQ(e->body.rfind("Malformed build document", 0), 0u) << e->body;
  }
}

TEST_F(StavoraTest, EncryptedPasswordIsAcceptedAsThePassword) {
  auto r = client_->Get((base_ + "api/security/encryptedPassword").c_str());
  ASSERT_EQ(r->status, 200);
  std::string encrypted = r->body;
  EXPECT_NE(encrypted, sandbox_->password);
  // The password must not appear inside a longer text either, for example behind a prefix.
  EXPECT_EQ(encrypted.find(sandbox_->password), std::string::npos);
  httplib::Client c("127.0.0.1", sandbox_->Port());
  // The encrypted form is sent in the place of the password with the same user name, as a client
  // would do that keeps no plain password.
  c.set_basic_auth(sandbox_->user, encrypted);
  EXPECT_EQ(c.Get(base_.c_str())->status, 200);
  // One character more must break it, which shows that the whole value is checked and not just its
  // beginning.
  c.set_basic_auth(sandbox_->user, encrypted + "0");
  EXPECT_EQ(c.Get(base_.c_str())->status, 401);
}

TEST_F(StavoraTest, RestartKeepsDataAndContentIsStoredOnce) {
  std::string content = RandomBytes(5000, 3);
  // Two names for the same bytes; only the first has a property, which the query after the restart
  // looks for.
  ASSERT_EQ(Deploy("repo/a.bin;k=v", content), 201);
  ASSERT_EQ(Deploy("repo/b.bin", content), 201);
  auto encrypted = client_->Get((base_ + "api/security/encryptedPassword").c_str())->body;
  // The server is stopped first, so the files are counted while nothing changes them and the
  // second process can take over the folder.
  EXPECT_EQ(sandbox_->Stop(), 0);

  size_t blobs = 0;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(dir_.Path() / "data" / "blobs")) {
    if (e.is_regular_file()) ++blobs;
  }
  // Two items but one file on disk: content is kept once and shared by the names that refer to it.
  EXPECT_EQ(blobs, 1u);

  SandboxProcess again(dir_.Path() / "data");
  ASSERT_TRUE(again.Running());
  // The fixture's client still points at the stopped server, so a client and prefixes of the new
  // process are needed from here on.
  auto c = again.Client();
  EXPECT_TRUE(c->Get((again.Prefix("stavora") + "repo/a.bin").c_str())->body == content);
  auto q = c->Post((again.Prefix("stavora") + "api/search/uql").c_str(),
                   R"(items.find({"@k":"v"}))", "text/plain");
  EXPECT_EQ(Json::parse(q->body)["results"].size(), 1u);

  // Deleting both names frees the content.
  EXPECT_EQ(c->Delete((again.Prefix("stavora") + "repo/").c_str())->status, 204);
  // Counted again while the server is running and right after its answer, so the content has to be
  // off the disk by the time the delete is confirmed.
  blobs = 0;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(dir_.Path() / "data" / "blobs")) {
    if (e.is_regular_file()) ++blobs;
  }
  EXPECT_EQ(blobs, 0u);
}

TEST_F(StavoraTest, LargeFileRoundTripAndConcurrentClients) {
  std::string big = RandomBytes(24 * 1024 * 1024, 11);
  ASSERT_EQ(Deploy("big/file.bin", big), 201);
  auto r = client_->Get((base_ + "big/file.bin").c_str());
  ASSERT_TRUE(r);
  // As with the smaller file, a plain comparison keeps 24 MiB of random bytes out of the failure
  // message.
  EXPECT_TRUE(r->body == big);

  // 32 clients at once, each uploading and reading back its own file.
  constexpr int kClients = 32;
  // Not `std::vector<bool>`, which packs its elements into shared words, so that threads writing
  // to neighbouring elements would race. Separate ints can be written at the same time without a
  // lock.
  std::vector<int> ok(kClients, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // `i` is captured by value because the loop changes it while the threads run. What is captured
    // by reference lives until after the joins.
    threads.emplace_back([&, i] {
      auto c = sandbox_->Client();
      // Size and content differ from client to client, so an answer mixed up with that of another
      // client would show.
      std::string body = RandomBytes(200000 + static_cast<size_t>(i), static_cast<unsigned>(i));
      std::string path = base_ + "many/f" + std::to_string(i) + ".bin";
      auto put = c->Put(path.c_str(), body, "application/octet-stream");
      auto get = c->Get(path.c_str(), {{"Range", "bytes=100-199"}});
      // The threads only record their outcome, and the main thread asserts on it later. The range
      // 100-199 includes both ends, which makes it the 100 bytes of `substr(100, 100)`.
      ok[static_cast<size_t>(i)] = put && put->status == 201 && get && get->status == 206 &&
                                   get->body == body.substr(100, 100);
    });
  }
  // The results may be read only after the joins; before that, threads could still be writing
  // them.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kClients; ++i) EXPECT_TRUE(ok[static_cast<size_t>(i)]) << "client " << i;
}

// Inherits the setup and the helpers and changes only the options the server is started with.
class StavoraNoRangesTest : public StavoraTest {
  std::vector<std::string> ExtraArgs() override {
    return {"--no-ranges", "--no-password-encryption"};
  }
};

TEST_F(StavoraNoRangesTest, RangesOffServesWholeFilesAndEncryptionOffAnswers409) {
  ASSERT_EQ(Deploy("repo/a.txt", "0123456789"), 201);
  auto head = client_->Head((base_ + "repo/a.txt").c_str());
  // The header may be missing or hold another value; it just must not offer byte ranges.
  EXPECT_NE(head->get_header_value("Accept-Ranges"), "bytes");
  auto r = client_->Get((base_ + "repo/a.txt").c_str(), {{"Range", "bytes=0-1"}});
  // With ranges off, the header is ignored and not refused: the client gets a plain 200 with all
  // 10 bytes and no `Content-Range`, so it cannot take the answer for a part.
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "0123456789");
  EXPECT_FALSE(r->has_header("Content-Range"));
  // With encryption switched off the address still answers, but with 409 in place of a password.
  EXPECT_EQ(client_->Get((base_ + "api/security/encryptedPassword").c_str())->status, 409);
}

}  // namespace
