// ov upload against the recording fake: the repository, package and version
// checks, the version's creation, the targets and matrix parameters of the
// uploaded files, dry runs, thread assignment, clashes and exit statuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ov_fixture.hpp"

namespace korvel::e2e {
namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing::Not;

// Runs ov upload against a fake server and checks which requests go out, what is printed and how
// the process ends. Before sending files the command asks with HEAD for the repository, the
// package and the version, in that order, and creates only a missing version. ServeExisting
// answers these checks and accepts the PUT requests; a test then registers its own reply for the
// path it wants to differ, so that call has to come after it. PutTargets shows what was really
// uploaded. Dry runs and argument errors are expected to send nothing, so those tests register no
// replies.
class OvUpload : public OvFixture {
 protected:
  // The repository, package and version all exist; every PUT is stored.
  void ServeExisting(int putStatus = 201) {
    server.On("HEAD", "/api/repos/s/r", Reply::Text(200, ""));
    server.On("HEAD", "/api/packages/s/r/p", Reply::Text(200, ""));
    server.On("HEAD", "/api/packages/s/r/p/versions/1.0", Reply::Text(200, ""));
    // The fallback answers what has no reply of its own. It keeps the status by value because it
    // is called after this function has returned.
    server.Fallback([putStatus](const RecordedRequest& r) {
      return r.method == "PUT" ? Reply::Text(putStatus, "{}") : Reply::Text(404, "not found");
    });
  }

  // The targets of the PUT requests, as sent.
  std::vector<std::string> PutTargets() const {
    // The raw target is kept, with escapes and matrix parameters, since tests compare exactly
    // these.
    std::vector<std::string> out;
    for (const RecordedRequest& r : server.Requests())
      if (r.method == "PUT") out.push_back(r.target);
    return out;
  }

  // korvel ov upload with --key and the given arguments.
  ProcessResult Upload(std::vector<std::string> args) const {
    args.insert(args.begin(), "upload");
    args.push_back("--key=K");
    return Ov(args);
  }
};

// A missing package is an error with a hint, whereas a missing version would be created.
TEST_F(OvUpload, MissingRepositoryPackageOrFailingCheckEndsBeforeAnyUpload) {
  struct Case {
    std::string name;
    std::string repoStatus, packageStatus;  // "200", "404" or "500"
    std::string config;                     // stored configuration, if any
    std::string error;                      // the error line's text
  };
  // The hint ends after the VCS address. A licenses option is added to the example only when no
  // default license is stored.
  const std::string packageHint =
      "It looks like package 'p' does not exist in the 'r' repository.\nYou can create the "
      "package by running the package-create command. For example:\nkorvel ov pc s/r/p "
      "--vcs-url=https://github.com/example/example.git";
  // A 404 means "does not exist", while another failing status such as 500 is reported as it came.
  // In that last case the package reply is 200, so the repository check alone ends the run.
  const Case cases[] = {
      {"no repository", "404", "200", "", "It looks like repository 'r' does not exist.\n"},
      {"no package, no default licenses", "200", "404", "",
       packageHint + " --licenses=Apache-2.0-example\n"},
      {"no package, stored licenses", "200", "404",
       R"({"ovento": {"user": "u", "key": "K", "defPackageLicense": "MIT"}})", packageHint + "\n"},
      {"repository check refused", "500", "200", "",
       "Ovento response: 500 Internal Server Error\n"},
  };
  // The file exists, so a failure can only come from the checks on the server.
  work.WriteFile("a.txt", "a");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearRequests();
    server.On("HEAD", "/api/repos/s/r", Reply::Text(std::stoi(c.repoStatus), ""));
    server.On("HEAD", "/api/packages/s/r/p", Reply::Text(std::stoi(c.packageStatus), ""));
    // The home is shared by all cases, so the file written for the third is still there in the
    // fourth. That does no harm, as the fourth ends before licenses matter.
    if (!c.config.empty()) {
      std::filesystem::create_directories(home.Home() / ".korvel");
      // The unnamed stream closes at the end of the statement, so the file is complete before the
      // command reads it.
      std::ofstream(home.Home() / ".korvel" / "korvel-cli.conf") << c.config;
    }
    ProcessResult r = Upload({"a.txt", "s/r/p/1.0"});
    EXPECT_EQ(r.status, 1) << r.out;
    // The error is searched for within the output, because progress lines can come before it.
    EXPECT_THAT(r.out, HasSubstr("[Error:] " + c.error));
    EXPECT_THAT(PutTargets(), testing::IsEmpty());
  }
}

TEST_F(OvUpload, MissingVersionIsCreatedThenFilled) {
  ServeExisting();
  // Replaces the 200 that ServeExisting registered for the version, leaving repository and package
  // as found.
  server.On("HEAD", "/api/packages/s/r/p/versions/1.0", Reply::Text(404, ""));
  server.On("POST", "/api/packages/s/r/p/versions", Reply::Text(201, R"({"name":"1.0"})"));
  work.WriteFile("a.txt", "content");
  ProcessResult r = Upload({"a.txt", "s/r/p/1.0", "--user=u"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Info:] Verifying repository r exists...\n"
                               "[Info:] Verifying package p exists...\n"
                               "[Info:] Checking if version 1.0 exists...\n"
                               "[Info:] Creating version 1.0...\n"
                               "[Info:] Ovento response: 201 Created\n"));
  std::vector<RecordedRequest> seen = server.Requests();
  // Three HEAD checks, the POST and one PUT. The fixed indexes below rely on this order: the
  // version must exist before the file is sent.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[3].method, "POST");
  EXPECT_EQ(json::parse(seen[3].body), json({{"name", "1.0"}}));
  EXPECT_EQ(seen[4].method, "PUT");
  EXPECT_EQ(seen[4].path, "/api/content/s/r/p/1.0/a.txt");
  EXPECT_EQ(seen[4].body, "content");
  // The --user option replaces the subject s as the user name.
  EXPECT_EQ(seen[4].Header("Authorization"), Basic("u:K"));
  // With a single file the numbering is certain: it is the first one and goes to thread 0.
  EXPECT_THAT(r.out, HasSubstr("[Info:] [Thread 0] Uploading artifact to: " +
                               server.Url("/api/content/s/r/p/1.0/a.txt") +
                               "\n[Info:] [Thread 0] Ovento response: 201 Created\n"
                               "[Info:] Uploaded 1 artifacts to Ovento.\n"));
}

TEST_F(OvUpload, RefusedVersionCreationShowsTheIndentedBody) {
  ServeExisting();
  server.On("HEAD", "/api/packages/s/r/p/versions/1.0", Reply::Text(404, ""));
  server.On("POST", "/api/packages/s/r/p/versions", Reply::Text(409, R"({"message":"taken"})"));
  work.WriteFile("a.txt", "a");
  ProcessResult r = Upload({"a.txt", "s/r/p/1.0"});
  EXPECT_EQ(r.status, 1) << r.out;
  // The status stays an [Info:] line and the whole body follows as the error, indented, rather
  // than just its message.
  EXPECT_THAT(r.out, HasSubstr("[Info:] Ovento response: 409 Conflict\n"
                               "[Error:] {\n  \"message\": \"taken\"\n}\n"));
  // No file may be sent to a version that could not be created.
  EXPECT_THAT(PutTargets(), testing::IsEmpty());
}

TEST_F(OvUpload, DryRunPrintsEachTargetAndSendsNothing) {
  work.WriteFile("build/a.jar", "a");
  work.WriteFile("build/sub/b.jar", "b");
  work.WriteFile("build/c.txt", "c");
  work.WriteFile("one/name.txt", "n");
  const std::string base = server.Url("/api/content/s/r/p/1.0/");
  // The Debian case uses a package with a longer name, so that its first letter and full name
  // differ in the path.
  const std::string debBase = server.Url("/api/content/s/r/foo/1.0/");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> lines;  // after "[Dry Run] Uploading artifact: "
  };
  // By default just the file name is kept, so build/sub/b.jar lands at libs/b.jar; --flat=false
  // keeps the local path. A leading slash of the target is dropped, and a target without a final
  // slash names the file itself. Groups fill placeholders: build/sub/b.jar gives {1} as sub/b and
  // {2} as jar, hence jar/sub/b.bin. With --deb and no target the path is built from the first
  // component, the package's first letter and its name: pool/main/f/foo. A pattern without matches
  // is no error if its folder exists.
  const Case cases[] = {
      {{"build/*.jar", "s/r/p/1.0", "libs/"}, {base + "libs/a.jar", base + "libs/b.jar"}},
      {{"build/*.jar", "s/r/p/1.0", "/libs/", "--flat=false"},
       {base + "libs/build/a.jar", base + "libs/build/sub/b.jar"}},
      {{"build/*.jar", "s/r/p/1.0", "--recursive=false"}, {base + "a.jar"}},
      {{"build/(*).(jar)", "s/r/p/1.0", "{2}/{1}.bin"},
       {base + "jar/a.bin", base + "jar/sub/b.bin"}},
      {{"one/name.txt", "s/r/p/1.0", "dir/stored.txt"}, {base + "dir/stored.txt"}},
      {{"one/name.txt", "s/r/p/1.0", "dir/"}, {base + "dir/name.txt"}},
      {{"build/c.txt", "s/r/p/1.0", "--publish=true", "--override=true", "--explode=T"},
       {base + "c.txt;publish=1;override=1;explode=1"}},
      {{"build/*.jar", "s/r/foo/1.0", "--recursive=false", "--deb=wheezy/main,contrib/i386"},
       {debBase + "pool/main/f/foo/a.jar;deb_distribution=wheezy;deb_component=main,contrib;"
                  "deb_architecture=i386"}},
      {{"build/*.zip", "s/r/p/1.0"}, {}},
  };
  for (const Case& c : cases) {
    // Several cases share a pattern, so the third argument is added to tell them apart.
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 2 ? c.args[2] : ""));
    std::vector<std::string> args = c.args;
    args.push_back("--dry-run");
    ProcessResult r = Upload(args);
    ASSERT_EQ(r.status, 0) << r.out;
    // Workers print in any order; the totals come last.
    std::vector<std::string> printed;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) printed.push_back(line);
    ASSERT_FALSE(printed.empty());
    // The total is expected even when nothing matched, and it counts files that a dry run merely
    // printed.
    EXPECT_EQ(printed.back(),
              "[Info:] Uploaded " + std::to_string(c.lines.size()) + " artifacts to Ovento.");
    // The total is removed so that only target lines remain to be compared.
    printed.pop_back();
    std::vector<std::string> want;
    for (const std::string& line : c.lines) want.push_back("[Dry Run] Uploading artifact: " + line);
    // Order is ignored, but a missing or additional line fails, so progress lines of the server
    // checks would be noticed too.
    EXPECT_THAT(printed, testing::UnorderedElementsAreArray(want));
  }
  // The dry run leaves out the repository, package and version checks as well as the uploads.
  EXPECT_EQ(server.RequestCount(), 0u);
}

// A file's place in the list decides its worker: place modulo the number of threads. With two
// threads, places 0, 2 and 4 go to thread 0, and 1 and 3 to thread 1.
TEST_F(OvUpload, WorkersTakeEveryThreadsthFile) {
  ServeExisting();
  for (const char* name : {"a", "b", "c", "d", "e"})
    work.WriteFile(std::string("in/") + name, name);
  ProcessResult r = Upload({"in/*", "s/r/p/1.0", "--threads=2"});
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string base = server.Url("/api/content/s/r/p/1.0/");
  // Each line is looked for on its own, since the two workers' lines can interleave in any order.
  for (const auto& [thread, name] :
       std::vector<std::pair<int, std::string>>{{0, "a"}, {1, "b"}, {0, "c"}, {1, "d"}, {0, "e"}}) {
    EXPECT_THAT(r.out, HasSubstr("[Thread " + std::to_string(thread) +
                                 "] Uploading artifact to: " + base + name + "\n"));
  }
  EXPECT_EQ(PutTargets().size(), 5u);
  EXPECT_THAT(r.out, HasSubstr("[Info:] Uploaded 5 artifacts to Ovento.\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("Failed uploading")));
}

// The status is 2 when some files failed and others were stored, and 1 when none was stored.
TEST_F(OvUpload, ExitStatusFollowsTheFilesThatFailed) {
  ServeExisting();
  work.WriteFile("in/good.txt", "g");
  work.WriteFile("in/bad.txt", "b");
  // Both files get replies of their own, which take precedence over the fallback of ServeExisting.
  server.On("PUT", "/api/content/s/r/p/1.0/good.txt", Reply::Text(201, "{}"));
  server.On("PUT", "/api/content/s/r/p/1.0/bad.txt",
            Reply::Text(400, R"({"message":"Cannot explode the archive: not a zip archive"})"));
  ProcessResult some = Upload({"in/*.txt", "s/r/p/1.0"});
  EXPECT_EQ(some.status, 2) << some.out;
  // The failed file's line says why, as an error.
  EXPECT_THAT(some.out, HasSubstr("\n[Error:] [Thread 0] 400 Bad Request. Cannot explode the "
                                  "archive: not a zip archive\n"));
  // The refusal appears once, as an error, and not also as a normal response line.
  EXPECT_THAT(some.out, Not(HasSubstr("Ovento response: 400")));
  EXPECT_THAT(some.out, HasSubstr("[Info:] Uploaded 1 artifacts to Ovento.\n"
                                  "[Info:] Failed uploading 1 artifacts to Ovento.\n"));

  // Naming only the bad file leaves no success, which turns status 2 into 1.
  ProcessResult none = Upload({"in/bad.txt", "s/r/p/1.0"});
  EXPECT_EQ(none.status, 1) << none.out;
  EXPECT_THAT(none.out, HasSubstr("[Info:] Failed uploading 1 artifacts to Ovento.\n"));
}

TEST_F(OvUpload, TwoFilesForOneTargetSendOnlyTheFirst) {
  ServeExisting();
  work.WriteFile("in/a/x.txt", "first");
  work.WriteFile("in/b/x.txt", "second");
  // Without their folders both files become dir/x.txt, so the second would overwrite the first. It
  // is not sent and counts as failed, which together with the stored one gives status 2.
  ProcessResult r = Upload({"in/*.txt", "s/r/p/1.0", "dir/"});
  EXPECT_EQ(r.status, 2) << r.out;
  EXPECT_THAT(r.out, HasSubstr("goes to the same path"));
  ASSERT_EQ(PutTargets(), std::vector<std::string>{"/api/content/s/r/p/1.0/dir/x.txt"});
  EXPECT_THAT(r.out, HasSubstr("[Info:] Failed uploading 1 artifacts to Ovento.\n"));
}

// A semicolon starts a matrix parameter in the target, # a fragment and ? a query, so in a name
// they must be escaped as %3B, %23 and %3F.
TEST_F(OvUpload, NamesInTargetsStayNames) {
  ServeExisting();
  work.WriteFile("in/a#b;c?.txt", "x");
  // The --deb value is split at slashes into d, c;x=1 and a. The semicolon inside the component
  // must not begin a parameter named x.
  ProcessResult r = Upload({"in/*.txt", "s/r/p/1.0", "t/", "--deb=d/c;x=1/a"});
  EXPECT_EQ(r.status, 0) << r.out;
  // The count is asserted first, because the next check reads element 0.
  ASSERT_EQ(PutTargets().size(), 1u);
  EXPECT_EQ(PutTargets()[0],
            "/api/content/s/r/p/1.0/t/a%23b%3Bc%3F.txt;deb_distribution=d;deb_component=c%3Bx=1;"
            "deb_architecture=a");
}

TEST_F(OvUpload, ArgumentAndOptionChecks) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The --key that Upload appends is an option and does not count as an argument. --deb needs
  // exactly three parts, so two and four both fail, and a version path with a fifth part is
  // refused. The last case differs from a pattern without matches: here the folder itself is
  // missing, which is an error even in a dry run.
  const Case cases[] = {
      {{"a.txt"}, "Wrong number of arguments. " + kHint},
      {{"a.txt", "s/r/p/1.0", "t/", "extra"}, "Wrong number of arguments. " + kHint},
      {{"a.txt", "s/r/p/1.0", "--deb=wheezy/main"},
       "The --deb option should be in the form of distribution/component/architecture"},
      {{"a.txt", "s/r/p/1.0", "--deb=a/b/c/d"},
       "The --deb option should be in the form of distribution/component/architecture"},
      {{"a.txt", "s/r/p/1.0/x"}, "Unexpected format for argument: s/r/p/1.0/x"},
      {{"missing/*.txt", "s/r/p/1.0", "--dry-run"}, "Path does not exist: missing"},
  };
  // No a.txt is created, so the expected messages also show that arguments and options are checked
  // before the local files.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    ProcessResult r = Upload(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("[Error:] " + c.error + "\n"));
  }
  // All of these errors are found locally, before the first server check.
  EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace
}  // namespace korvel::e2e
