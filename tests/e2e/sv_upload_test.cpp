/*
 * Runs the upload command against a local server and checks which PUT requests arrive, what is
 * printed and how the command exits. The fixture's fallback handler answers on the server's
 * threads with statuses the tests may change, so both sides go through one mutex. A test prepares
 * files and answers, runs the command, then reads the recorded requests; where one test compares
 * the requests of several runs, it clears them in between. Across the tests, status 0 means that
 * everything went up, 2 that only some files did, and 1 that none did or that the input was
 * refused. The dropped connection needs a server that hangs up, so that test works without the
 * fixture.
 */
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <set>

#include "e2e/sv_fixture.hpp"
#include "stavora/utils/buildinfo.hpp"

namespace korvel::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class SvUpload : public SvFixture {
 protected:
  // The members below have initializers and are ready before this body runs, so the handler can
  // use them from the first request on. The two files differ in name, content and depth, which
  // lets tests tell flat from nested targets and recursive from plain listings.
  SvUpload() {
    work.WriteFile("build/a.zip", "aaa");
    work.WriteFile("build/sub/b.zip", "bbbb");
    // Stores every upload; refuses checksum-only offers unless told otherwise.
    server.Fallback([this](const RecordedRequest& r) {
      if (r.method != "PUT") return Reply::Text(404, "not found");
      // The lock is still held while putStatus runs. A callback must therefore not call
      // SetPutStatus or SetDeployStatus: the mutex is not recursive.
      std::lock_guard lock(mutex);
      if (r.Header("X-Checksum-Deploy") == "true") return Reply::Text(deployStatus, "");
      return Reply::Text(putStatus(r), "stored");
    });
  }

  // The PUT paths (matrix parameters cut) that carried content, in order.
  std::vector<std::string> UploadedPaths() const {
    // Checksum-only offers are left out, so a file that is offered, refused and then sent counts
    // once. Repeated uploads to one path stay in the list, which is why callers compare its size
    // as well as its set.
    std::vector<std::string> out;
    for (auto& r : Calls("PUT")) {
      if (r.Header("X-Checksum-Deploy") != "true") out.push_back(r.path);
    }
    return out;
  }

  // The answers to checksum-only offers and to uploads; set them through these.
  void SetDeployStatus(int status) {
    std::lock_guard lock(mutex);
    deployStatus = status;
  }
  // The callback is called later on a server thread, so whatever it captures has to outlive the
  // requests.
  void SetPutStatus(std::function<int(const RecordedRequest&)> status) {
    std::lock_guard lock(mutex);
    putStatus = std::move(status);
  }

 private:
  std::mutex mutex;  // the server's threads read what the test sets
  // With 404 as the default, an offered checksum is refused and the command has to follow up with
  // the content.
  int deployStatus = 404;
  std::function<int(const RecordedRequest&)> putStatus = [](const RecordedRequest&) { return 201; };
};

TEST_F(SvUpload, TargetsFollowPatternGroupsFlatAndRecursive) {
  struct Row {
    // Holds only what follows the word "upload", which the loop puts in front.
    std::vector<std::string> args;
    std::set<std::string> want;
  };
  // In the row with two groups only build/sub/b.zip has a folder between "build/" and the name, so
  // {1} is "sub", {2} is "b" and the target is repo/sub/b-new.zip; build/a.zip does not match. In
  // the last row the group spans folders: "sub/b" gives repo/r/sub/b.bin. A bare "repo" acts as a
  // folder, and a leading "/" or "./" leaves no trace in the target.
  const Row rows[] = {
      {{"build/*.zip", "repo/dir/"}, {"/repo/dir/a.zip", "/repo/dir/b.zip"}},
      {{"build/*.zip", "repo/dir/", "--flat=false"},
       {"/repo/dir/build/a.zip", "/repo/dir/build/sub/b.zip"}},
      {{"build/*.zip", "repo/dir/", "--recursive=false"}, {"/repo/dir/a.zip"}},
      {{"build/(*)/(*).zip", "repo/{1}/{2}-new.zip"}, {"/repo/sub/b-new.zip"}},
      {{"build/a.zip", "repo"}, {"/repo/a.zip"}},
      {{"build/a.zip", "/repo/x/"}, {"/repo/x/a.zip"}},
      {{"./build/a.zip", "repo/x/", "--flat=false"}, {"/repo/x/build/a.zip"}},
      {{"build/(.*)\\.zip", "repo/r/{1}.bin", "--regexp"}, {"/repo/r/a.bin", "/repo/r/sub/b.bin"}},
  };
  for (const Row& row : rows) {
    // Without this, the paths of earlier rows would be counted again.
    server.ClearRequests();
    std::vector<std::string> args{"upload"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    auto r = Sv(args);
    EXPECT_EQ(r.status, 0) << r.out;
    auto paths = UploadedPaths();
    // Compared as a set because uploads may run on several threads and arrive in any order. The
    // size check after it catches a file sent twice, which the set would hide.
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), row.want)
        << row.args[0] << " " << row.args[1];
    EXPECT_EQ(paths.size(), row.want.size());
    EXPECT_THAT(r.out, HasSubstr("[Info:] Uploaded " + std::to_string(row.want.size()) +
                                 " artifacts to Stavora."));
  }
}

// Without a group in the expression there is nothing to end the root folder at, so the whole
// expression is looked up as a literal path and the command stops. The row with build/(.*) in the
// test above works because its root ends at the parenthesis.
TEST_F(SvUpload, RegexpRootEndsBeforeFirstGroup) {
  auto r = Sv({"upload", "build/.*\\.zip", "repo/", "--regexp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("[Error:] Path does not exist: build/.*\\.zip"));
  EXPECT_TRUE(UploadedPaths().empty());
}

TEST_F(SvUpload, SendsContentWithChecksumsAndCredentials) {
  const auto sums = Sums(work.Path("build/a.zip"));
  auto r = Sv({"upload", "build/a.zip", "repo/", "--user=u", "--password=p"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto puts = Calls("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, "aaa");
  EXPECT_EQ(puts[0].Header("X-Checksum-Sha1"), sums.Sha1);
  EXPECT_EQ(puts[0].Header("X-Checksum-Md5"), sums.Md5);
  EXPECT_EQ(puts[0].Header("Authorization"), "Basic dTpw");
  // Three bytes are far below the size from which a checksum is offered first, so the only PUT
  // carries the content.
  EXPECT_FALSE(puts[0].HasHeader("X-Checksum-Deploy"));
  EXPECT_THAT(r.out, HasSubstr("[Thread 0] Uploading artifact: " + server.Url("/repo/a.zip")));
  EXPECT_THAT(r.out, HasSubstr("[Thread 0] Stavora response: 201 Created"));
}

// A folder such as "C#" is part of the artifact's path: the content must not
// be stored under the shorter path before the "#" (or the ";").
TEST_F(SvUpload, HashQuestionMarkAndSemicolonInLocalNamesStayInTheTarget) {
  // The "#", "?" and ";" from the names arrive as %23, %3F and %3B, while the ";" in front of k=v
  // stays bare because the command adds it as a separator.
  work.WriteFile("src/C#/x?.cs", "code");
  work.WriteFile("src/a;b.txt", "text");
  auto r = Sv({"upload", "src/*", "repo/", "--flat=false", "--props=k=v"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::map<std::string, std::string> stored;
  // Keyed by the raw target, not the path, since the escapes and the matrix parameters are what is
  // being checked.
  for (const auto& put : Calls("PUT")) stored[put.target] = put.body;
  EXPECT_EQ(stored, (std::map<std::string, std::string>{{"/repo/src/C%23/x%3F.cs;k=v", "code"},
                                                        {"/repo/src/a%3Bb.txt;k=v", "text"}}));
}

// A tab cannot stand in an address and a ";" starts matrix parameters: both
// are escaped, also when the name needs other escapes (the space).
TEST_F(SvUpload, TabAndSemicolonWithSpaceInLocalNamesAreEscaped) {
  // Uploads are flat by default, so "odd/" drops out of the targets and only the escaped file name
  // remains.
  work.WriteFile("odd/t\tab.txt", "tab");
  work.WriteFile("odd/a;b c.txt", "semi");
  auto r = Sv({"upload", "odd/*", "repo/"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::map<std::string, std::string> stored;
  for (const auto& put : Calls("PUT")) stored[put.target] = put.body;
  EXPECT_EQ(stored, (std::map<std::string, std::string>{{"/repo/t%09ab.txt", "tab"},
                                                        {"/repo/a%3Bb%20c.txt", "semi"}}));
}

// Files that would land on one target: the first in listing order is
// uploaded, every later one refused with a line naming both, and counted failed.
TEST_F(SvUpload, FilesLandingOnOneTargetAreRefusedAfterTheFirst) {
  // The rows clash in two ways. The flat upload of tree/ drops the folders x and y, leaving
  // app.txt twice. In the second row "repo/dir" has no trailing slash, so it names a file and both
  // jars would become that file.
  work.WriteFile("tree/x/app.txt", "x");
  work.WriteFile("tree/y/app.txt", "y");
  work.WriteFile("lib/a.jar", "a");
  work.WriteFile("lib/b.jar", "b");
  struct Row {
    std::vector<std::string> args;
    std::string clash;
  };
  const Row rows[] = {
      {{"upload", "tree/*", "repo/"},
       "[Error:] Not uploading tree/y/app.txt to repo/app.txt: tree/x/app.txt goes to the same "
       "path\n"},
      {{"upload", "lib/*.jar", "repo/dir"},
       "[Error:] Not uploading lib/b.jar to repo/dir: lib/a.jar goes to the same path\n"},
  };
  for (const Row& row : rows) {
    server.ClearRequests();
    // The clash is found from the local listing alone, so a dry run reports it with the same
    // status 2 although it sends no PUT.
    auto dry = Sv({row.args[0], row.args[1], row.args[2], "--dry-run"});
    EXPECT_EQ(dry.status, 2) << dry.out;
    EXPECT_THAT(dry.out, HasSubstr(row.clash));
    EXPECT_TRUE(Calls("PUT").empty());

    auto r = Sv(row.args);
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_THAT(r.out, HasSubstr(row.clash));
    EXPECT_THAT(r.out, HasSubstr("[Info:] Uploaded 1 artifacts to Stavora."));
    EXPECT_THAT(r.out, HasSubstr("[Info:] Failed uploading 1 artifacts to Stavora."));
    // Exactly one content upload shows that the refused file did not overwrite the first.
    EXPECT_EQ(UploadedPaths().size(), 1u);
  }
  // Apart in a tree that keeps its folders, both go.
  auto apart = Sv({"upload", "tree/*", "repo/", "--flat=false"});
  EXPECT_EQ(apart.status, 0) << apart.out;
}

TEST_F(SvUpload, PropertiesAndDebianCoordinatesBecomeMatrixParameters) {
  auto r = Sv({"upload", "build/a.zip", "repo/", "--props=a=1;b=x y", "--deb=xenial/main/amd64"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto puts = Calls("PUT");
  ASSERT_EQ(puts.size(), 1u);
  // The given properties come first and the three Debian ones after them. A space in a property
  // value becomes "+", whereas a space in a file name becomes %20.
  EXPECT_EQ(
      puts[0].target,
      "/repo/a.zip;a=1;b=x+y;deb.distribution=xenial;deb.component=main;deb.architecture=amd64");
}

TEST_F(SvUpload, ChecksumDeployThreshold) {
  struct Row {
    size_t size;
    std::string env;  // empty: unset
    bool offered;
  };
  // Unset, the limit is 10240 bytes: 10239 is sent straight away and 10240 is offered. A
  // configured value counts in thousands, so "10" means 10000 bytes: 9999 is sent and 10000 is
  // offered. The limit itself is included, which is why "0" offers even an empty file, while an
  // empty file under the default is not offered.
  const Row rows[] = {{10239, "", false},  {10240, "", true}, {9999, "10", false},
                      {10000, "10", true}, {0, "0", true},    {0, "", false}};
  for (const Row& row : rows) {
    server.ClearRequests();
    const std::string content(row.size, 'x');
    // Every row writes the same file again, so only its size and the setting differ between runs.
    work.WriteFile("one/f.bin", content);
    std::map<std::string, std::string> env;
    if (!row.env.empty()) env["KORVEL_CLI_MIN_CHECKSUM_DEPLOY_SIZE_KB"] = row.env;
    auto r = Sv({"upload", "one/f.bin", "repo/"}, env);
    ASSERT_EQ(r.status, 0) << r.out;
    auto puts = Calls("PUT");
    // Offered: an empty checksum-only PUT first, refused (404), then the content.
    ASSERT_EQ(puts.size(), row.offered ? 2u : 1u) << row.size << " env=" << row.env;
    // Both requests have to name the same checksum, since the offer speaks for the content that
    // follows.
    if (row.offered) {
      EXPECT_EQ(puts[0].Header("X-Checksum-Deploy"), "true");
      EXPECT_EQ(puts[0].body, "");
      EXPECT_EQ(puts[0].Header("X-Checksum-Sha1"), puts[1].Header("X-Checksum-Sha1"));
    }
    // The last PUT is the content in both cases, whether or not an offer came before it.
    EXPECT_EQ(puts.back().body.size(), row.size);
    EXPECT_FALSE(puts.back().HasHeader("X-Checksum-Deploy"));
  }
}

TEST_F(SvUpload, AcceptedChecksumDeploySendsNoContent) {
  SetDeployStatus(201);
  // 20000 bytes exceed the default limit of 10240, so the checksum is offered, and the 201 set
  // above accepts it.
  work.WriteFile("big/f.bin", std::string(20000, 'y'));
  auto r = Sv({"upload", "big/f.bin", "repo/", "--build-name=b", "--build-number=7"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto puts = Calls("PUT");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, "");
  EXPECT_THAT(r.out, HasSubstr("Stavora response: 201 Created (Checksum deploy)"));
  // The deployed file is still an artifact of the build, with its checksums.
  auto partials = Partials("b", "7");
  ASSERT_EQ(partials.size(), 1u);
  std::ifstream in(partials[0]);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_THAT(text, HasSubstr("\"name\": \"f.bin\""));
  EXPECT_THAT(text, HasSubstr("\"sha1\": \"" + Sums(work.Path("big/f.bin")).Sha1 + "\""));
}

// The setting is read before the first file is sent, so a value that is no number ends the command
// with a single error line. The small file would not have been offered anyway; the value is
// checked all the same.
TEST_F(SvUpload, MalformedThresholdFailsBeforeAnyUpload) {
  auto r =
      Sv({"upload", "build/a.zip", "repo/"}, {{"KORVEL_CLI_MIN_CHECKSUM_DEPLOY_SIZE_KB", "ten"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Count(r.out, "[Error:] "), 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("KORVEL_CLI_MIN_CHECKSUM_DEPLOY_SIZE_KB"));
  EXPECT_TRUE(Calls("PUT").empty());
}

TEST_F(SvUpload, BuildPropertiesAndPartialRecord) {
  // One thread makes the requests arrive in listing order, so the first PUT is a.zip, as the
  // target check below expects.
  auto r = Sv({"upload", "build/*.zip", "repo/d/", "--props=k=v", "--build-name=b",
               "--build-number=7", "--threads=1"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::ifstream detailsFile(BuildDir("b", "7") / "details");
  const std::string details((std::istreambuf_iterator<char>(detailsFile)), {});
  // The timestamp property is the build's start in milliseconds.
  auto puts = Calls("PUT");
  ASSERT_EQ(puts.size(), 2u);
  const std::string& t = puts[0].target;
  EXPECT_EQ(t.rfind("/repo/d/a.zip;k=v;build.name=b;build.number=7;build.timestamp=", 0), 0u) << t;
  // The timestamp is the last parameter, so everything after the last "=" is its value.
  const std::string millis = t.substr(t.rfind('=') + 1);
  // The start is decoded from the details file and compared with the sent property: both have to
  // come from the same moment, not from two readings of the clock.
  auto start = stavora::utils::DecodeGeneralDetails(details);
  ASSERT_TRUE(start.has_value()) << details;
  EXPECT_EQ(millis, std::to_string(start->Timestamp.UnixMillis()));
  auto partials = Partials("b", "7");
  ASSERT_EQ(partials.size(), 1u);
  std::ifstream in(partials[0]);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_THAT(text, HasSubstr("\"name\": \"a.zip\""));
  EXPECT_THAT(text, HasSubstr("\"name\": \"b.zip\""));
  // The record lists the artifacts but not the build properties that went into the targets.
  EXPECT_THAT(text, Not(HasSubstr("build.name")));
}

TEST_F(SvUpload, WorkerKTakesItemsKModThreads) {
  for (int i = 1; i <= 5; ++i) work.WriteFile("five/f" + std::to_string(i), "x");
  auto r = Sv({"upload", "five/*", "repo/", "--threads=2"});
  ASSERT_EQ(r.status, 0) << r.out;
  for (int i = 1; i <= 5; ++i) {
    // Items count from zero and the names from one: f1 is item 0 and goes to thread 0, f2 is item
    // 1 and goes to thread 1, f5 is item 4 and goes back to thread 0.
    const std::string thread = (i % 2 == 1) ? "0" : "1";
    EXPECT_THAT(r.out, HasSubstr("[Thread " + thread + "] Uploading artifact: " +
                                 server.Url("/repo/f" + std::to_string(i))));
  }
  EXPECT_THAT(r.out, HasSubstr("Uploaded 5 artifacts to Stavora."));
}

TEST_F(SvUpload, DryRunSendsNothingAndWritesNoRecord) {
  auto r =
      Sv({"upload", "build/*.zip", "repo/", "--dry-run", "--build-name=b", "--build-number=7"});
  ASSERT_EQ(r.status, 0) << r.out;
  // Counts requests of every method, so a dry run may not contact the server even for a ping.
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_THAT(r.out,
              HasSubstr("[Thread 0] [Dry run] Uploading artifact: " + server.Url("/repo/a.zip")));
  // A dry run counts the files it would have sent, in the same words as a real one.
  EXPECT_THAT(r.out, HasSubstr("Uploaded 2 artifacts to Stavora."));
  EXPECT_THAT(r.out, Not(HasSubstr("build.name")));
  EXPECT_TRUE(Partials("b", "7").empty());
  // The build options are given, yet neither the partial record nor the build's details may be
  // left on disk.
  EXPECT_FALSE(fs::exists(BuildDir("b", "7") / "details"));
}

TEST_F(SvUpload, RefusedFilesAreCountedAndSetTheExitStatus) {
  work.WriteFile("three/f1", "1");
  work.WriteFile("three/f2", "2");
  work.WriteFile("three/f3", "3");
  // Only f2 is refused. The other two still go up, so the result is partial and the status 2; once
  // every file is refused below, it becomes 1.
  SetPutStatus([](const RecordedRequest& r) { return r.path == "/repo/f2" ? 500 : 201; });
  auto some = Sv({"upload", "three/*", "repo/"});
  EXPECT_EQ(some.status, 2) << some.out;
  EXPECT_THAT(some.out, HasSubstr("[Info:] Uploaded 2 artifacts to Stavora."));
  EXPECT_THAT(some.out, HasSubstr("[Info:] Failed uploading 1 artifacts to Stavora."));
  EXPECT_THAT(some.out, HasSubstr("Stavora response: 500 Internal Server Error"));

  SetPutStatus([](const RecordedRequest&) { return 500; });
  auto all = Sv({"upload", "three/*", "repo/"});
  EXPECT_EQ(all.status, 1) << all.out;
  EXPECT_THAT(all.out, HasSubstr("Failed uploading 3 artifacts to Stavora."));
}

TEST_F(SvUpload, RedirectedUploadCountsAsFailed) {
  // A login page in front of the server answers 200 to the GET a followed
  // redirect would send; nothing would be stored.
  server.On("PUT", "/repo/a.zip", Reply::Redirect(302, "/login"));
  server.On("*", "/login", Reply::Text(200, "please log in"));
  auto r = Sv({"upload", "build/a.zip", "repo/"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("answered 302 Found naming " + server.Url("/login")));
  EXPECT_THAT(r.out, HasSubstr("[Info:] Failed uploading 1 artifacts to Stavora."));
  // The status alone would not show whether the redirect was followed; no recorded request for the
  // login page does.
  for (auto& req : server.Requests()) EXPECT_NE(req.path, "/login");
}

TEST_F(SvUpload, BadInputEndsWithOneClearError) {
  // The specification is valid JSON, but its "recursive" value is a word the command does not
  // accept, so it fails before any file is listed for upload.
  work.WriteFile("spec.json",
                 R"({"files":[{"pattern":"build/*.zip","target":"repo/","recursive":"yes"}]})");
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  // The first message names only "missing", the part of the pattern before the wildcard. The
  // second pattern opens a group that is never closed.
  const Row rows[] = {
      {{"upload", "missing/*.zip", "repo/"}, "[Error:] Path does not exist: missing"},
      {{"upload", "build/(*.zip", "repo/"}, "[Error:] "},
      {{"upload", "--spec=spec.json"}, "[Error:] "},
  };
  for (const Row& row : rows) {
    auto r = Sv(row.args);
    EXPECT_EQ(r.status, 1) << row.args[1] << r.out;
    EXPECT_THAT(r.out, HasSubstr(row.message));
    // A summary line would suggest that the upload had started.
    EXPECT_THAT(r.out, Not(HasSubstr("Uploaded ")));
  }
  EXPECT_TRUE(Calls("PUT").empty());
}

// "+" keeps its expression meaning in a wildcard pattern: the error line says
// so and points at --regexp=true, which a regular expression's own error does not.
TEST_F(SvUpload, WildcardPatternThatDoesNotCompileGetsTheRegexpHint) {
  // The second "+" has nothing it may repeat, so the expression made from the pattern does not
  // compile.
  auto wildcard = Sv({"upload", "build/c++*", "repo/"});
  EXPECT_EQ(wildcard.status, 1);
  EXPECT_THAT(wildcard.out, testing::ContainsRegex("\\[Error:\\] error parsing regexp: .*keep "
                                                   "their regular-expression meaning.*"
                                                   "--regexp=true"));
  // The same fault in a pattern already marked as an expression: advice to add the option would be
  // pointless, so the hint has to be absent.
  auto regexp = Sv({"upload", "build/(c++.*)", "repo/", "--regexp"});
  EXPECT_EQ(regexp.status, 1);
  EXPECT_THAT(regexp.out, HasSubstr("[Error:] error parsing regexp: "));
  EXPECT_THAT(regexp.out, Not(HasSubstr("--regexp=true")));
  EXPECT_TRUE(Calls("PUT").empty());
}

// A named pipe in the folder is no file to upload: reading it would wait for
// a writer forever. Named on its own, it fails the upload at once.
TEST_F(SvUpload, NamedPipesAreSkippedOrRefusedNeverRead) {
  ASSERT_EQ(::mkfifo(work.Path("build/pipe").c_str(), 0600), 0);
  auto folder = Sv({"upload", "build/*", "repo/"});
  // The pipe is passed over without counting as a failure, so the status stays 0 and only the two
  // archives are sent.
  EXPECT_EQ(folder.status, 0) << folder.out;
  const std::vector<std::string> paths = UploadedPaths();
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()),
            (std::set<std::string>{"/repo/a.zip", "/repo/b.zip"}));
  auto named = Sv({"upload", "build/pipe", "repo/"});
  EXPECT_EQ(named.status, 1) << named.out;
  EXPECT_THAT(named.out, HasSubstr("[Error:] open build/pipe: a named pipe, not a regular file"));
}

// A link that loops onto itself or leads nowhere is listed but cannot be
// opened, even by root: that item fails with its own line, the rest go up.
TEST_F(SvUpload, LinkLoopsAndDanglingLinksFailOneItemEach) {
  // A relative link target is resolved from the link's own folder, so this link points to itself.
  fs::create_symlink("loop.zip", work.Path("build/loop.zip"));
  fs::create_symlink(work.Path("nowhere.zip"), work.Path("build/sub/dead.zip"));
  // With one thread a single worker meets good and bad items in turn, so it has to carry on after
  // a failure; with three, the failures are counted across workers.
  for (const std::string threads : {"--threads=1", "--threads=3"}) {
    server.ClearRequests();
    auto r = Sv({"upload", "build/*.zip", "repo/", threads});
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_THAT(r.out,
                HasSubstr("[Error:] open build/loop.zip: Too many levels of symbolic links\n"));
    EXPECT_THAT(r.out, HasSubstr("[Error:] open build/sub/dead.zip: No such file or directory\n"));
    EXPECT_THAT(r.out, HasSubstr("[Info:] Uploaded 2 artifacts to Stavora.\n"
                                 "[Info:] Failed uploading 2 artifacts to Stavora.\n"));
    const std::vector<std::string> paths = UploadedPaths();
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()),
              (std::set<std::string>{"/repo/a.zip", "/repo/b.zip"}));
    EXPECT_EQ(Calls("PUT").size(), 2u) << "nothing is sent for the bad entries";
  }
  // Without recursion the folder's own loop is listed the same way.
  auto flat = Sv({"upload", "build/*.zip", "repo/", "--recursive=false"});
  // Only a.zip and the loop lie directly in build/, the dangling link being in sub/. One success
  // and one failure still give status 2.
  EXPECT_EQ(flat.status, 2) << flat.out;
  EXPECT_THAT(flat.out,
              HasSubstr("[Error:] open build/loop.zip: Too many levels of symbolic links\n"));
  EXPECT_THAT(flat.out, HasSubstr("[Info:] Failed uploading 1 artifacts to Stavora.\n"));
}

TEST(SvUploadDrop, ConnectionDroppedMidUploadFails) {
  // Reads the head only, then hangs up while the body is on its way.
  testsupport::RawServer raw([](int, const RecordedRequest&) {});
  testsupport::KorvelHome home;
  testsupport::TempDir work{"korvel-sv-work-"};
  // Four mebibytes are meant to be too much to have been handed over completely by the time the
  // server hangs up.
  work.WriteFile("f.bin", std::string(4 << 20, 'z'));
  testsupport::ProcessOptions options;
  options.env["KORVEL_CLI_OFFER_CONFIG"] = "false";
  // At a thousand bytes per unit this limit is 100 million bytes, far above the file's size. No
  // checksum offer goes out first, so the dropped request is the one with the content.
  options.env["KORVEL_CLI_MIN_CHECKSUM_DEPLOY_SIZE_KB"] = "100000";
  options.cwd = work.path();
  auto r = home.Run({"sv", "upload", "f.bin", "repo/", "--url=" + raw.Url("/")}, options);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Error:] "));
  // Neither a success nor a summary may be claimed for a file whose answer never came.
  EXPECT_THAT(r.out, Not(HasSubstr("Uploaded ")));
}

}  // namespace
}  // namespace korvel::e2e
