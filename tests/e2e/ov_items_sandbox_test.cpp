// Round trips of the ov package, version, signing and log commands against
// korvel-sandbox: each change is checked by showing the item again, and
// signatures, signed URLs and logs by fetching what they give.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "support/tempdir.hpp"
#include "sv_sandbox.hpp"

namespace korvel::testsupport {
namespace {

using nlohmann::json;
using testing::HasSubstr;

// The JSON printed after the first line that starts with prefix.
json PrintedAfter(const std::string& out, const std::string& prefix) {
  const size_t line = out.find(prefix);
  // A missing prefix gives a null value. Indexing it by name gives null again, so the caller's
  // comparison fails instead of throwing.
  if (line == std::string::npos) return json();
  const size_t start = out.find('\n', line);
  // Everything after that line must be a single JSON value; further text behind it would make the
  // result a discarded value.
  return json::parse(out.substr(start + 1), nullptr, false);
}

// Each test gets its own sandbox, home and work folder and starts with an empty repository named
// main. Ov drives the command under test, while Raw prepares content and checks results without
// going through that command.
class OvItemsSandbox : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on the
    // addresses and the repository.
    ASSERT_TRUE(sandbox_.Ok()) << "korvel-sandbox did not start";
    api_ = sandbox_.Line("ovento-api");
    download_ = sandbox_.Line("ovento-download");
    ASSERT_FALSE(api_.empty());
    // Paths are appended to api_ directly, so the address has to end in a slash.
    ASSERT_EQ(Raw("POST", api_ + "repos/" + subject_ + "/main", "")->status, 201);
  }

  // korvel ov <args> as the sandbox's user, who is also the subject, so no
  // --user is given: the subject authenticates.
  ProcessResult Ov(std::vector<std::string> args, std::optional<std::string> input = {}) {
    args.insert(args.begin(), "ov");
    // The sandbox password serves both as the API key here and as the basic authentication
    // password in Raw.
    args.push_back("--key=" + sandbox_.password);
    ProcessOptions options;
    options.env = {{"KORVEL_CLI_OFFER_CONFIG", "false"},
                   {"KORVEL_CLI_OVENTO_API_URL", api_},
                   {"KORVEL_CLI_OVENTO_DOWNLOAD_URL", download_}};
    options.stdinText = std::move(input);
    // A downloaded log lands in the folder the child runs in, which is where work_.ReadFile looks
    // for it.
    options.cwd = work_.path();
    return home_.Run(args, options);
  }

  // A request straight to the sandbox, with its credentials unless anonymous.
  httplib::Result Raw(const std::string& method, const std::string& url, const std::string& body,
                      bool anonymous = false) {
    // With http as the scheme, "//" is at index 5, so the search starts at 7, behind both slashes,
    // and stops at the slash that begins the path.
    const size_t hostEnd = url.find('/', url.find("//") + 2);
    httplib::Client client(url.substr(0, hostEnd));
    if (!anonymous) client.set_basic_auth(sandbox_.user, sandbox_.password);
    // URLs are requested as they came, which matters for the signed one handed out by the server.
    client.set_url_encode(false);
    const std::string path = url.substr(hostEnd);
    // POST carries JSON and PUT carries file bytes; another method name ends up as a GET without
    // the body.
    if (method == "POST") return client.Post(path, body, "application/json");
    if (method == "PUT") return client.Put(path, body, "application/octet-stream");
    return client.Get(path);
  }

  std::string Item(const std::string& rest) const { return subject_ + "/main/" + rest; }

  Sandbox sandbox_;
  KorvelHome home_;
  TempDir work_{"korvel-ov-sandbox-"};
  // Initialized from sandbox_, which therefore has to be declared before it.
  std::string subject_ = sandbox_.user;
  std::string api_;
  std::string download_;
};

// The steps build on one another: each command finds the state the previous ones left, so their
// order matters.
TEST_F(OvItemsSandbox, APackageAndItsVersionAreCreatedChangedShownAndDeleted) {
  ProcessResult r = Ov({"pc", Item("tool"), "--licenses=MIT", "--desc=first", "--labels=a,b"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Info:] Ovento response: 201 Created\n"));
  // A second creation is shown, not failed.
  r = Ov({"pc", Item("tool")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[Info:] Ovento response: 409 Conflict\n"));

  // Only the description is given; the licenses and labels checked below must survive the update.
  ASSERT_EQ(Ov({"pu", Item("tool"), "--desc=second"}).status, 0);
  r = Ov({"ps", Item("tool")});
  ASSERT_EQ(r.status, 0) << r.out;
  json package = PrintedAfter(r.out, "[Info:] Getting package: tool");
  EXPECT_EQ(package["desc"], "second");
  // Braces around one string make a JSON array, so this expects a list holding MIT and not a plain
  // string.
  EXPECT_EQ(package["licenses"], (json{"MIT"}));
  EXPECT_EQ(package["labels"], (json{"a", "b"}));

  ASSERT_EQ(Ov({"vc", Item("tool/1.0"), "--desc=one"}).status, 0);
  // Unlike a second package creation, a second version creation fails.
  r = Ov({"vc", Item("tool/1.0")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("[Error:] 409 Conflict. "));
  ASSERT_EQ(Ov({"vc", Item("tool/2.0")}).status, 0);
  ASSERT_EQ(Ov({"vu", Item("tool/1.0"), "--desc=changed"}).status, 0);
  r = Ov({"vs", Item("tool/1.0")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(PrintedAfter(r.out, "[Info:] Getting version: 1.0")["desc"], "changed");
  // Without a version the latest is shown: 2.0, which was created last, even though 1.0 was
  // updated after it.
  r = Ov({"vs", Item("tool")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(PrintedAfter(r.out, "[Info:] Getting latest version")["name"], "2.0");

  // Uploaded so that publishing has one file to count.
  ASSERT_EQ(Raw("PUT", api_ + "content/" + Item("tool/1.0/app.txt"), "app")->status, 201);
  r = Ov({"vp", Item("tool/1.0")});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(PrintedAfter(r.out, "[Info:] Ovento response: 200 OK")["files"], 1);

  // Declined: the version stays; confirmed: it goes.
  ASSERT_EQ(Ov({"vd", Item("tool/1.0")}, "n\n").status, 0);
  // Declining also exits with 0, so only showing the version tells whether it was kept.
  ASSERT_EQ(Ov({"vs", Item("tool/1.0")}).status, 0);
  ASSERT_EQ(Ov({"vd", Item("tool/1.0")}, "y\n").status, 0);
  r = Ov({"vs", Item("tool/1.0")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("[Error:] Ovento response: 404 Not Found\n"));

  r = Ov({"pd", Item("tool"), "--quiet=true"});
  ASSERT_EQ(r.status, 0) << r.out;
  // The exact output shows that quiet leaves out the question and that the answer's body is not
  // printed.
  EXPECT_EQ(r.out, "[Info:] Deleting package: tool\n[Info:] Ovento response: 200 OK\n");
  r = Ov({"pd", Item("tool"), "--quiet=true"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("[Error:] 404 Not Found. "));
}

TEST_F(OvItemsSandbox, SignaturesSignedUrlsAndLogs) {
  ASSERT_EQ(Ov({"pc", Item("tool")}).status, 0);
  // Uploading into tool/1.0 is enough to have the version; no vc command comes before it.
  ASSERT_EQ(Raw("PUT", api_ + "content/" + Item("tool/1.0/app.txt"), "app bytes")->status, 201);
  ASSERT_EQ(Raw("PUT", api_ + "content/" + Item("tool/1.0/lib.txt"), "lib bytes")->status, 201);

  // The file is addressed by its path in the repository, without the package or version it belongs
  // to.
  ProcessResult r = Ov({"gsf", Item("app.txt"), "--passphrase=unused"});
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(Ov({"gsv", Item("tool/1.0")}).status, 0);
  auto files = Raw("GET", api_ + "packages/" + Item("tool/versions/1.0/files"), "");
  ASSERT_TRUE(files);
  std::vector<std::string> paths;
  for (const json& f : json::parse(files->body)) paths.push_back(f["path"]);
  // The listing may hold more than the signatures, such as the uploaded files, so a subset is
  // checked.
  EXPECT_THAT(paths, testing::IsSupersetOf({"app.txt.asc", "lib.txt.asc"}));
  r = Ov({"gsf", Item("missing.txt")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("[Error:] 404 Not Found. "));

  r = Ov({"us", Item("app.txt"), "--valid-for=600"});
  ASSERT_EQ(r.status, 0) << r.out;
  const json signedUrl = PrintedAfter(r.out, "[Info:] Ovento response: 200 OK");
  ASSERT_TRUE(signedUrl.contains("url")) << r.out;
  // Sent without credentials, so that the signed URL alone has to grant access.
  auto fetched = Raw("GET", signedUrl["url"], "", true);
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->status, 200);
  EXPECT_EQ(fetched->body, "app bytes");

  // A download through the download server is what a log records.
  auto downloaded = Raw("GET", download_ + Item("lib.txt"), "");
  ASSERT_TRUE(downloaded);
  ASSERT_EQ(downloaded->status, 200);
  r = Ov({"logs", Item("tool")});
  ASSERT_EQ(r.status, 0) << r.out;
  const json logs = PrintedAfter(r.out, "Ovento response: 200 OK");
  ASSERT_TRUE(logs.is_array() && !logs.empty()) << r.out;
  // The log's name is taken from the listing because it is not known beforehand.
  const std::string name = logs[0]["name"];
  r = Ov({"logs", "download", Item("tool"), name});
  ASSERT_EQ(r.status, 0) << r.out;
  // The log goes to a file, so standard output holds the status line alone.
  EXPECT_EQ(r.out, "Ovento response: 200 OK\n");
  EXPECT_THAT(work_.ReadFile(name), HasSubstr("lib.txt"));

  r = Ov({"logs", "download", Item("tool"), "downloads-1999-01-01.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("[Error:] 404 Not Found\n"));
  // A refused download must not leave a file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(work_.Path("downloads-1999-01-01.csv")));
}

}  // namespace
}  // namespace korvel::testsupport
