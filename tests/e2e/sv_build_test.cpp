/*
 * Runs the build commands end to end against a fake server and inspects both the request sent and
 * the folder kept on disk for each build. Uploads, downloads and build-collect-env leave partial
 * records in that folder; build-publish merges them into one JSON document, sends it with a PUT
 * and removes the folder once the server accepts. The fixture answers what a test does not route
 * itself, and its helpers pick out the published documents and read the stored files. Order
 * matters: the store must be filled before a publish, and anything needed from it must be read
 * before a publish succeeds.
 */
#include <nlohmann/json.hpp>

#include "e2e/sv_fixture.hpp"
#include "stavora/utils/buildinfo.hpp"

namespace korvel::e2e {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

class SvBuild : public SvFixture {
 protected:
  // Default answers for requests without a route of their own. The build document is accepted with
  // 204. An upload that offers only a checksum gets 404 and one that sends content gets 201, so
  // uploads succeed only by sending their bytes. Everything else is 404, so a test that downloads
  // or searches has to add its own routes.
  SvBuild() {
    server.Fallback([](const RecordedRequest& r) {
      if (r.method == "PUT" && r.path == "/api/build/") return Reply::Text(204, "");
      if (r.method == "PUT")
        return Reply::Text(r.Header("X-Checksum-Deploy") == "true" ? 404 : 201, "");
      return Reply::Text(404, "not found");
    });
  }

  // Uploads are PUTs too, so the path has to be compared to leave only build documents, in the
  // order they were sent.
  std::vector<RecordedRequest> Published() const {
    std::vector<RecordedRequest> out;
    for (auto& r : Calls("PUT")) {
      if (r.path == "/api/build/") out.push_back(r);
    }
    return out;
  }

  // A file that cannot be opened reads as an empty string, not as a failure. Tests that compare
  // two readings therefore need another check that there was content.
  static std::string ReadText(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }

  // The file that holds the build's start time, as raw text, so that two readings can be compared
  // byte by byte.
  std::string Details(const std::string& name, const std::string& number) const {
    return ReadText(BuildDir(name, number) / "details");
  }
};

// Three separate invocations share one build name and number; the publish has to join their
// records into a single module.
TEST_F(SvBuild, PublishesTwoUploadsAndADownloadAsOneModule) {
  work.WriteFile("first/a.zip", "A");
  work.WriteFile("second/b.zip", "B");
  ASSERT_EQ(Sv({"upload", "first/a.zip", "repo/", "--build-name=b", "--build-number=7"}).status, 0);
  // Taken after the first upload because the publish removes the file; it serves both the
  // comparison after the later runs and the check of "started" in the document.
  const std::string started = Details("b", "7");
  ASSERT_EQ(Sv({"upload", "second/b.zip", "repo/", "--build-name=b", "--build-number=7"}).status,
            0);
  // A path of "." stands for the root of the repository, so this item is fetched as /repo/dep.jar,
  // without a folder in between.
  server.On(
      "POST", "/api/search/uql",
      Reply::Text(200, R"({"results":[{"repo":"repo","path":".","name":"dep.jar","actual_md5":"m",)"
                       R"("actual_sha1":"s","size":1}]})"));
  server.On("GET", "/repo/dep.jar", Reply::Text(200, "D"));
  ASSERT_EQ(Sv({"download", "repo/dep.jar", "--build-name=b", "--build-number=7"}).status, 0);
  // The first invocation's start is kept.
  EXPECT_EQ(Details("b", "7"), started);

  auto r = Sv({"build-publish", "b", "7", "--user=u", "--password=p"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto sent = Published();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/vnd.org.korvel.stavora+json");
  // Basic authentication is the Base64 form of user:password, so this value follows from the two
  // options given to the publish above.
  EXPECT_EQ(sent[0].Header("Authorization"), "Basic dTpw");
  const json doc = json::parse(sent[0].body);
  EXPECT_EQ(doc["name"], "b");
  EXPECT_EQ(doc["number"], "7");
  EXPECT_EQ(doc["agent"], (json{{"name", "korvelcli"}, {"version", "1.5.0"}}));
  EXPECT_EQ(doc["buildAgent"], (json{{"name", "GENERIC"}, {"version", "1.5.0"}}));
  ASSERT_EQ(doc["modules"].size(), 1u);
  const json& module = doc["modules"][0];
  EXPECT_EQ(module["id"], "b");
  // Artifacts appear in the order of the invocations that uploaded them, and the module takes the
  // build's name as its id.
  ASSERT_EQ(module["artifacts"].size(), 2u);
  EXPECT_EQ(module["artifacts"][0]["name"], "a.zip");
  EXPECT_EQ(module["artifacts"][1]["name"], "b.zip");
  EXPECT_EQ(module["artifacts"][0]["sha1"], Sums(work.Path("first/a.zip")).Sha1);
  // The dependency carries the digests of the bytes downloaded ("D"), not the
  // "s" and "m" the search answer claimed.
  ASSERT_EQ(work.ReadFile("dep.jar"), "D");
  const auto dep = Sums(work.Path("dep.jar"));
  EXPECT_EQ(module["dependencies"],
            (json::array({{{"id", "dep.jar"}, {"sha1", dep.Sha1}, {"md5", dep.Md5}}})));
  // Also guards the earlier comparison of the two readings: had both been empty, there would be
  // nothing to decode here.
  auto details = stavora::utils::DecodeGeneralDetails(started);
  ASSERT_TRUE(details.has_value());
  // The start comes from the stored time of the first invocation, not from the moment of
  // publishing.
  EXPECT_EQ(doc["started"], details->Timestamp.Started());
  // No environment was collected for this build, so the key is left out rather than sent empty.
  EXPECT_FALSE(doc.contains("properties"));
  EXPECT_THAT(r.out, HasSubstr("[Info:] Build successfully deployed. Browse it in Stavora under " +
                               server.Url("/webapp/builds/b/7")));
  // An accepted publish uses up the store, which is why the same command run again finds no files
  // and fails.
  EXPECT_FALSE(fs::exists(BuildDir("b", "7")));

  auto again = Sv({"build-publish", "b", "7"});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(
      again.out,
      HasSubstr("[Error:] Can't find any files related to build name: \"b\", number: \"7\""));
}

TEST_F(SvBuild, DryRunPrintsTheDocumentAndKeepsTheStore) {
  // The value holds a "=" of its own, so splitting name from value anywhere but at the first one
  // would damage it.
  ASSERT_EQ(Sv({"build-collect-env", "b", "8"}, {{"KORVEL_E2E_COLOUR", "blue=ish"}}).status, 0);
  auto dry = Sv({"build-publish", "b", "8", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.out;
  // Not even a ping goes out, so a dry run works without a reachable server.
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_THAT(dry.out, HasSubstr("{\n  \"name\": \"b\",\n  \"number\": \"8\",\n"));
  EXPECT_THAT(dry.out, HasSubstr("\"buildInfo.env.KORVEL_E2E_COLOUR\": \"blue=ish\""));
  EXPECT_EQ(Partials("b", "8").size(), 1u);

  auto real = Sv({"build-publish", "b", "8"});
  ASSERT_EQ(real.status, 0) << real.out;
  auto sent = Published();
  ASSERT_EQ(sent.size(), 1u);
  // Log lines may surround the printed document, so it is cut out from the first "{" to the last
  // "}". This works only while no other line of the output holds a brace.
  const size_t start = dry.out.find('{');
  const size_t end = dry.out.rfind('}');
  ASSERT_NE(start, std::string::npos);
  // The dry run must show exactly what the real publish sends afterwards from the same store.
  EXPECT_EQ(json::parse(sent[0].body), json::parse(dry.out.substr(start, end - start + 1)));
  // With only an environment collected, the module still exists but carries neither artifacts nor
  // dependencies.
  EXPECT_EQ(json::parse(sent[0].body)["modules"], json::parse(R"([{"id":"b"}])"));
}

TEST_F(SvBuild, EnvironmentFiltersAndLaterCollectionWins) {
  // The seven secret values share the prefix "pw-value-", so one search of the stored text covers
  // them all.
  const std::map<std::string, std::string> first{{"KORVEL_E2E_V", "one"},
                                                 {"DB_PASSWORD", "pw-value-1"},
                                                 {"AWS_SECRET_ACCESS_KEY", "pw-value-2"},
                                                 {"API_KEY", "pw-value-3"},
                                                 {"GITHUB_TOKEN", "pw-value-4"},
                                                 {"CI_JOB_TOKEN", "pw-value-5"},
                                                 {"NPM_TOKEN", "pw-value-6"},
                                                 {"AWS_SESSION_TOKEN", "pw-value-7"}};
  ASSERT_EQ(Sv({"build-collect-env", "e", "1"}, first).status, 0);
  // Secrets never reach the store, whatever the publish filters will be.
  ASSERT_EQ(Partials("e", "1").size(), 1u);
  const std::string stored = ReadText(Partials("e", "1")[0]);
  EXPECT_THAT(stored, HasSubstr("KORVEL_E2E_V"));
  EXPECT_THAT(stored, Not(HasSubstr("pw-value-")));
  // Adds a second record instead of replacing the first; the merge at publish time then lets the
  // later "two" win over "one".
  ASSERT_EQ(Sv({"build-collect-env", "e", "1"}, {{"KORVEL_E2E_V", "two"}}).status, 0);

  auto dry = Sv({"build-publish", "e", "1", "--dry-run"});
  ASSERT_EQ(dry.status, 0) << dry.out;
  EXPECT_THAT(dry.out, HasSubstr("\"buildInfo.env.KORVEL_E2E_V\": \"two\""));
  for (const char* secret : {"DB_PASSWORD", "AWS_SECRET_ACCESS_KEY", "API_KEY", "GITHUB_TOKEN",
                             "CI_JOB_TOKEN", "NPM_TOKEN", "AWS_SESSION_TOKEN"}) {
    EXPECT_THAT(dry.out, Not(HasSubstr(secret)));
  }
  // Filters match the full key with its "buildInfo.env." prefix, so this pattern leaves exactly
  // one variable.
  auto only =
      Sv({"build-publish", "e", "1", "--dry-run", "--env-include=buildInfo.env.KORVEL_E2E_V"});
  ASSERT_EQ(only.status, 0);
  EXPECT_EQ(Count(only.out, "buildInfo.env."), 1) << only.out;
  // Matching respects case: a lower case pattern does not find the upper case name.
  auto lower = Sv({"build-publish", "e", "1", "--dry-run", "--env-include=*korvel_e2e*"});
  EXPECT_THAT(lower.out, Not(HasSubstr("KORVEL_E2E_V")));

  // An unclosed "[" is a pattern error. It must stop the command before anything is sent, and both
  // collected records stay.
  auto bad = Sv({"build-publish", "e", "1", "--env-exclude=["});
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.out, HasSubstr("[Error:] syntax error in pattern"));
  EXPECT_TRUE(Published().empty());
  EXPECT_EQ(Partials("e", "1").size(), 2u);
}

TEST_F(SvBuild, NeverCollectedBuild) {
  auto r = Sv({"build-publish", "none", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(
      r.out,
      HasSubstr("[Error:] Can't find any files related to build name: \"none\", number: \"1\""));
  // Looking for a build that was never collected must not create its folder as a side effect.
  // Cleaning such a build is no error and prints nothing.
  EXPECT_FALSE(fs::exists(BuildDir("none", "1")));
  auto clean = Sv({"build-clean", "never", "2"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out, "");
  EXPECT_FALSE(fs::exists(BuildDir("never", "2")));
  // A dry-run upload into a build reads the build's start but stores nothing.
  work.WriteFile("a.zip", "A");
  auto dry = Sv({"upload", "a.zip", "repo/", "--build-name=dry", "--build-number=1", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.out;
  EXPECT_FALSE(fs::exists(BuildDir("dry", "1")));
}

// A build name or number is one folder name inside the store: "..", "/" and
// empty are refused before anything is read, written or sent.
TEST_F(SvBuild, NamesThatWouldLeaveTheStoreAreRefusedByEveryCommand) {
  work.WriteFile("a.zip", "A");
  // The folder that "../../victim" with number "1" would lead to, since name and number are joined
  // with "_" and the builds lie two levels below the temporary folder. If the check were lost,
  // build-clean would delete it.
  const fs::path victim = home.Tmp() / "victim_1";
  fs::create_directories(victim / "keep");
  const std::string refusal =
      " cannot be used: a build name or number may not be empty, \".\" or \"..\", or hold \"/\".\n";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"build-clean", "../../victim", "1"}, "[Error:] The build name \"../../victim\"" + refusal},
      {{"build-collect-env", "../../made", "1"},
       "[Error:] The build name \"../../made\"" + refusal},
      {{"build-publish", "a/b", "1"}, "[Error:] The build name \"a/b\"" + refusal},
      {{"build-publish", "", "1"}, "[Error:] The build name \"\"" + refusal},
      {{"build-clean", "app", ".."}, "[Error:] The build number \"..\"" + refusal},
      {{"upload", "a.zip", "repo/", "--build-name=..", "--build-number=1"},
       "[Error:] The build name \"..\"" + refusal},
      {{"download", "repo/a.zip", "--build-name=app", "--build-number=../../victim"},
       "[Error:] The build number \"../../victim\"" + refusal},
  };
  for (const Case& c : cases) {
    auto r = Sv(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, c.line) << c.args[0];
  }
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_TRUE(fs::exists(victim / "keep"));
  EXPECT_FALSE(fs::exists(home.Tmp() / "made_1"));
  // Not even the store's own parent folder may appear, which shows that the refusal comes before
  // the first write.
  EXPECT_FALSE(fs::exists(home.Tmp() / "korvel"));
}

TEST_F(SvBuild, CleanRemovesTheStore) {
  ASSERT_EQ(Sv({"build-collect-env", "c", "1"}).status, 0);
  // Makes sure there was something to remove; otherwise the check after the clean would pass
  // without proving anything.
  ASSERT_TRUE(fs::exists(BuildDir("c", "1") / "details"));
  ASSERT_EQ(Sv({"build-clean", "c", "1"}).status, 0);
  EXPECT_FALSE(fs::exists(BuildDir("c", "1")));
}

TEST_F(SvBuild, UnparsableStoreFileFailsNamingItAndSendsNothing) {
  ASSERT_EQ(Sv({"build-collect-env", "p", "1"}).status, 0);
  work.WriteFile("junk", "{not json");
  // The name makes publish read this file as one of the build's records, so its broken text has to
  // be reported with the full path instead of being skipped.
  const fs::path junk = BuildDir("p", "1") / "temp123456789";
  fs::copy_file(work.Path("junk"), junk);
  auto r = Sv({"build-publish", "p", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("[Error:] Cannot parse the build file " + junk.string()));
  EXPECT_TRUE(Published().empty());
  EXPECT_TRUE(fs::exists(junk));

  // Left in place, this file would go on failing the publish and hide whether the broken details
  // file is noticed.
  fs::remove(junk);
  // Text that is no JSON, and a time whose offset no clock has.
  for (const char* text : {"garbage", R"({"Timestamp": "2016-05-09T14:03:02+99:99"})"}) {
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the publish starts. Each round overwrites the previous text.
    std::ofstream(BuildDir("p", "1") / "details") << text;
    auto details = Sv({"build-publish", "p", "1"});
    EXPECT_EQ(details.status, 1) << text;
    EXPECT_THAT(details.out, HasSubstr("[Error:] Cannot parse the build file " +
                                       (BuildDir("p", "1") / "details").string()))
        << text;
    EXPECT_TRUE(Published().empty()) << text;
  }
}

TEST_F(SvBuild, ServerRefusalKeepsTheStore) {
  ASSERT_EQ(Sv({"build-collect-env", "s", "1"}).status, 0);
  // A route set by a test goes before the fixture's fallback, which would have answered 204.
  server.On("PUT", "/api/build/", Reply::Text(400, "{\"errors\":\"bad build\"}"));
  auto r = Sv({"build-publish", "s", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(
      r.out, HasSubstr("[Error:] Stavora response: 400 Bad Request\n{\"errors\":\"bad build\"}\n"));
  // The record stays after a refusal, so the publish can be repeated without running the build
  // again.
  EXPECT_EQ(Partials("s", "1").size(), 1u);
}

TEST_F(SvBuild, ARefusalShowsAtMostAKibOfTheBody) {
  ASSERT_EQ(Sv({"build-collect-env", "s", "1"}).status, 0);
  // The terminal escape sequence sits behind 100000 letters, far beyond the part that is shown.
  server.On("PUT", "/api/build/", Reply::Text(500, std::string(100000, 'b') + "\x1b[2J"));
  auto r = Sv({"build-publish", "s", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("[Error:] Stavora response: 500 Internal Server Error\n" +
                               std::string(1024, 'b') + "...\n"));
  // The shown 1024 bytes leave room for the other log lines below this limit, while a second copy
  // of the excerpt or the full body would exceed it.
  EXPECT_LT(r.out.size(), size_t{2000});
}

}  // namespace
}  // namespace korvel::e2e
