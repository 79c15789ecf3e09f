// Round trips against korvel-sandbox: config, search by pattern, properties
// and query object, copy, move and delete, each checked by searching again.
#include "sv_sandbox.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "sv_support.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;

// The paths of a search's printed JSON, in order.
std::vector<std::string> Paths(const std::string& out) {
  std::vector<std::string> paths;
  // Sv output mixes log lines with the JSON. This exact spelling, with one space after the colon,
  // picks out only the result entries.
  const std::string key = "\"path\": \"";
  for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
    size_t start = at + key.size();
    // The value runs up to the next quote, so JSON escapes stay as printed.
    paths.push_back(out.substr(start, out.find('"', start) - start));
  }
  return paths;
}

// GoogleTest builds a new fixture for each test, so every test has its own server, home and seed
// files, and what one test moves or deletes is never seen by another.
class SvSandbox : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running. Ok() is also false when
    // KORVEL_SANDBOX_BINARY is not defined, so such a build fails here rather than passing
    // unnoticed.
    ASSERT_TRUE(sandbox_.Ok()) << "korvel-sandbox did not start";
    url_ = sandbox_.Line("stavora");
    // Seed three files straight through the server's API.
    size_t hostEnd = url_.find('/', std::string("http://").size());
    httplib::Client client(url_.substr(0, hostEnd));
    client.set_basic_auth(sandbox_.user, sandbox_.password);
    // The paths carry their properties after a semicolon, which must reach the server unescaped.
    client.set_url_encode(false);
    const std::string prefix = url_.substr(hostEnd);
    for (const auto& [path, content] :
         std::vector<std::pair<std::string, std::string>>{{"repo/a/x.zip;stage=demo", "x"},
                                                          {"repo/a/b/y.zip;stage=other", "y"},
                                                          {"repo/notes.txt", "notes"}}) {
      auto put = client.Put(prefix + path, content, "application/octet-stream");
      // Without a reply the result is empty, so this check has to come before put->status is read.
      ASSERT_TRUE(put) << path;
      ASSERT_EQ(put->status, 201) << path << ": " << put->body;
    }
    // This stores the address and credentials in home_. Sv passes none of them, so every later
    // command depends on this run having succeeded.
    ProcessResult config =
        RunSv(home_, {"config", "--interactive=false", "--url=" + url_, "--user=" + sandbox_.user,
                      "--password=" + sandbox_.password});
    ASSERT_EQ(config.status, 0) << config.out;
  }

  ProcessResult Sv(std::vector<std::string> args) { return RunSv(home_, std::move(args)); }
  std::vector<std::string> Search(const std::string& pattern) {
    ProcessResult r = Sv({"search", pattern});
    // A function that returns a value cannot use ASSERT, so a failed search is recorded and the
    // test goes on with whatever paths were printed.
    EXPECT_EQ(r.status, 0) << r.out;
    return Paths(r.out);
  }

  Sandbox sandbox_;
  KorvelHome home_;
  std::string url_;
};

TEST_F(SvSandbox, ConfigStoresTheEncryptedPasswordWhichTheServerAccepts) {
  ProcessResult show = Sv({"config", "show"});
  EXPECT_EQ(show.out, "Url: " + url_ + "\nUser: " + sandbox_.user + "\nPassword: ***\n");
  // The file must not hold the password in clear, and the search below then shows that the stored
  // form still logs in.
  EXPECT_THAT(home_.Root().ReadFile("home/.korvel/korvel-cli.conf"),
              testing::Not(HasSubstr(sandbox_.password)));
  EXPECT_THAT(Search("repo"),
              testing::UnorderedElementsAre("repo/a/x.zip", "repo/a/b/y.zip", "repo/notes.txt"));
}

TEST_F(SvSandbox, SearchByPatternPropertiesAndQueryObject) {
  // By default the star also crosses folders, so b/y.zip matches; with --recursive=false only the
  // file directly in a/ is left.
  EXPECT_THAT(Search("repo/a/*.zip"),
              testing::UnorderedElementsAre("repo/a/x.zip", "repo/a/b/y.zip"));
  ProcessResult nonRecursive = Sv({"search", "repo/a/*.zip", "--recursive=false"});
  EXPECT_THAT(Paths(nonRecursive.out), testing::ElementsAre("repo/a/x.zip"));
  ProcessResult props = Sv({"search", "repo/*.zip", "--props=stage=other"});
  EXPECT_THAT(Paths(props.out), testing::ElementsAre("repo/a/b/y.zip"));

  auto spec = home_.Root().WriteFile("spec.json", R"({"files": [
      {"uql": {"items.find": {"repo": "repo", "name": {"$match": "*.txt"}}}},
      {"pattern": "repo/a/x.zip"}]})");
  ProcessResult bySpec = Sv({"search", "--spec=" + spec.string()});
  // ElementsAre fixes the order: results follow the entries of the spec file, the query object
  // first and the pattern second.
  EXPECT_THAT(Paths(bySpec.out), testing::ElementsAre("repo/notes.txt", "repo/a/x.zip"));
}

// The steps build on each other: each search sees the repository as the earlier commands left it.
TEST_F(SvSandbox, CopyMoveAndDeleteChangeWhatASearchFinds) {
  ProcessResult copy = Sv({"copy", "repo/a/*.zip", "copies/"});
  ASSERT_EQ(copy.status, 0) << copy.out;
  EXPECT_THAT(copy.out, HasSubstr("[Info:] Copied 2 artifacts in Stavora\n"));
  // Only the repository part is replaced: repo/a/b/y.zip becomes copies/a/b/y.zip.
  EXPECT_THAT(Search("copies"),
              testing::UnorderedElementsAre("copies/a/x.zip", "copies/a/b/y.zip"));

  ProcessResult move = Sv({"move", "repo/notes.txt", "archive/"});
  ASSERT_EQ(move.status, 0) << move.out;
  EXPECT_THAT(Search("archive"), testing::ElementsAre("archive/notes.txt"));
  EXPECT_TRUE(Search("repo/notes.txt").empty());

  ProcessResult del = Sv({"delete", "copies/a/", "--quiet=true"});
  ASSERT_EQ(del.status, 0) << del.out;
  EXPECT_TRUE(Search("copies").empty());

  // Deleting by query removes exactly what matched.
  ProcessResult byQuery = Sv({"delete", "repo/*.zip", "--props=stage=demo", "--quiet=true"});
  ASSERT_EQ(byQuery.status, 0) << byQuery.out;
  // x.zip had stage=demo and is gone, notes.txt was moved away earlier, and y.zip stays because
  // its stage is "other".
  EXPECT_THAT(Search("repo"), testing::ElementsAre("repo/a/b/y.zip"));

  // A move the server refuses (nothing at the source) ends with status 1.
  ProcessResult missing = Sv({"move", "repo/none.zip", "archive/"});
  EXPECT_EQ(missing.status, 1) << missing.out;
  EXPECT_THAT(missing.out, HasSubstr("[Info:] Stavora response: 404 Not Found\n"));
}

}  // namespace
}  // namespace korvel::testsupport
