// The ov access-keys command against the recording fake: argument and
// option checks that send nothing, the owner's path (user or organisation),
// the exact bodies of creations and updates, what is printed on success and
// refusal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ov_fixture.hpp"
#include "ovento/utils/checks.hpp"
#include "sv_sandbox.hpp"
#include "transport/httputils.hpp"

namespace korvel::e2e {
namespace {

using testing::HasSubstr;
using testing::Not;

// Checks how korvel manages access keys, first against a fake server and then against a sandbox.
// The fake-server tests keep their cases in tables: a row is completed with credentials and run,
// and its output is compared with the row, in some tests together with the request the server
// recorded. As the server keeps its record between rows, the loops that look at a single request
// clear it first. The sandbox test follows one key from creation to deletion and fetches files
// with it, so its steps depend on the state left by earlier ones.
class OvAccessKeys : public OvFixture {};

TEST_F(OvAccessKeys, MalformedLinesEndWithTheirMessageBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string wrong = "Wrong number of arguments. " + kHint;
  // No argument means a list, two are an action and a key; one or three are a wrong count. The
  // action is compared with its case, so Create is refused like an unknown word.
  const Case cases[] = {
      {{"acc-keys", "show"}, wrong},
      {{"access-keys", "show", "k", "x"}, wrong},
      {{"acc-keys", "list", "k"},
       "Expecting show, create, update or delete before the key argument. Got list"},
      {{"acc-keys", "Create", "k"},
       "Expecting show, create, update or delete before the key argument. Got Create"},
      {{"acc-keys", "create", "k", "--ex-check-cache=1m"},
       "The --ex-check-cache option should have a numeric value."},
      {{"acc-keys", "update", "k", "--ex-check-cache=6.5"},
       "The --ex-check-cache option should have a numeric value."},
      // The key names one key: it cannot reach another address.
      {{"acc-keys", "show", "..", "--user=u"},
       "Invalid access key \"..\": a path segment may not be empty, \".\" or \"..\""},
      {{"acc-keys", "delete", "", "--org=acme"},
       "Invalid access key \"\": a path segment may not be empty, \".\" or \"..\""},
      // Without a user or an organisation there is no owner to address.
      {{"acc-keys"},
       "Access keys belong to a user or an organization: please set your Ovento username using "
       "the config command or send it as the --user option, or send the --org option."},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // The API key is given in each row, so that its absence cannot hide the message under test.
    // The first six rows name no owner and still get their own message, which shows that the owner
    // is checked after arguments and options.
    args.push_back("--key=K");
    const ProcessResult r = Ov(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "[Error:] " + c.message + "\n");
  }
  const ProcessResult noKey = Ov({"acc-keys", "create", "k", "--user=u"});
  EXPECT_EQ(noKey.status, 1);
  EXPECT_EQ(noKey.out,
            "[Error:] Please set your Ovento API key using the config command or send it as the "
            "--key option.\n");
  // The record is not cleared in this test, so the zero covers each run above.
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(OvAccessKeys, CreationsAndUpdatesSendTheirBodyAsExactText) {
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string path;
    std::string body;
  };
  // The text has to match byte for byte: a blank after a colon, none after a comma between
  // members, and the members in a fixed order. The values are strings even where they look like
  // numbers. The CIDR lists are split at the comma only, so the blank after it stays in the second
  // entry, and expiry is sent, though empty, when the option is missing.
  const Case cases[] = {
      // Without password and expiry: the id and an empty expiry, no password.
      {{"acc-keys", "create", "k1"},
       "POST",
       "/api/users/u/download_keys",
       R"({"id": "k1","expiry": ""})"},
      {{"acc-keys", "create", "k1", "--password=pw", "--expiry=1700000000000",
        "--ex-check-url=http://127.0.0.1/check", "--ex-check-cache=60",
        "--white-cidrs=10.0.0.0/8, 192.168.0.0/16", "--black-cidrs=10.1.0.0/16"},
       "POST",
       "/api/users/u/download_keys",
       R"({"id": "k1","password": "pw","expiry": "1700000000000",)"
       R"("existence_check": {"url": "http://127.0.0.1/check","cache_for_secs": "60"},)"
       R"("white_cidrs": ["10.0.0.0/8"," 192.168.0.0/16"],"black_cidrs": ["10.1.0.0/16"]})"},
      // An existence check without a cache time says 0 seconds.
      {{"acc-keys", "create", "k1", "--ex-check-url=http://x/"},
       "POST",
       "/api/users/u/download_keys",
       R"({"id": "k1","expiry": "","existence_check": {"url": "http://x/","cache_for_secs": "0"}})"},
      // An update never sends the id; the organisation is in the path only.
      {{"acc-keys", "update", "k1", "--expiry=5"},
       "PATCH",
       "/api/users/u/download_keys/k1",
       R"({"expiry": "5"})"},
      {{"acc-keys", "update", "k1", "--org=acme", "--password=new"},
       "PATCH",
       "/api/orgs/acme/download_keys/k1",
       R"({"password": "new","expiry": ""})"},
      {{"acc-keys", "create", "k1", "--org=acme"},
       "POST",
       "/api/orgs/acme/download_keys",
       R"({"id": "k1","expiry": ""})"},
      // Quotes and backslashes are escaped, so the body stays JSON.
      {{"acc-keys", "create", "k\"1", "--password=p\"w\\"},
       "POST",
       "/api/users/u/download_keys",
       R"({"id": "k\"1","password": "p\"w\\","expiry": ""})"},
  };
  for (const Case& c : cases) {
    server.ClearRequests();
    // A creation needs a 201, as the refusal test below shows with a 200; an update is answered
    // with 200.
    server.On(c.method, c.path, Reply::Text(c.method == "POST" ? 201 : 200, "{\"id\":\"k1\"}"));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--user=u", "--key=K"});
    const ProcessResult r = Ov(args);
    EXPECT_EQ(r.status, 0) << c.body << r.out;
    // The server sends its JSON on one line; korvel prints it indented by two blanks.
    EXPECT_EQ(r.out, std::string("Ovento response: ") +
                         (c.method == "POST" ? "201 Created" : "200 OK") +
                         "\n{\n  \"id\": \"k1\"\n}\n");
    const RecordedRequest seen = Only();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.path, c.path);
    EXPECT_EQ(seen.body, c.body);
    // With exceptions switched off, parse() returns a discarded value for malformed text instead
    // of throwing. This also guards the expected bodies above, which are plain strings.
    EXPECT_FALSE(nlohmann::json::parse(seen.body, nullptr, false).is_discarded()) << seen.body;
    // The user signs the request even where --org makes an organisation the owner in the path.
    EXPECT_EQ(seen.Header("Authorization"), Basic("u:K"));
  }
}

TEST_F(OvAccessKeys, ListShowAndDeleteAddressTheOwnersKeys) {
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string path;
    std::string printed;
  };
  const std::string answer = "Ovento response: 200 OK\n[\n  \"k1\"\n]\n";
  // --org replaces users/u by orgs/acme in the path. The key and the organisation are
  // percent-encoded as path segments: "k 1" becomes k%201.
  const Case cases[] = {
      {{"acc-keys"}, "GET", "/api/users/u/download_keys", answer},
      {{"acc-keys", "--org=acme"}, "GET", "/api/orgs/acme/download_keys", answer},
      {{"acc-keys", "show", "k1"}, "GET", "/api/users/u/download_keys/k1", answer},
      {{"acc-keys", "show", "k 1", "--org=my org"},
       "GET",
       "/api/orgs/my%20org/download_keys/k%201",
       answer},
      // A delete prints the status line alone.
      {{"acc-keys", "delete", "k1"},
       "DELETE",
       "/api/users/u/download_keys/k1",
       "Ovento response: 200 OK\n"},
      {{"acc-keys", "delete", "k1", "--org=acme"},
       "DELETE",
       "/api/orgs/acme/download_keys/k1",
       "Ovento response: 200 OK\n"},
  };
  for (const Case& c : cases) {
    server.ClearRequests();
    // Each row gets the same body, the deletions too, so their short output shows that korvel
    // leaves the body out and not that none came.
    server.On(c.method, c.path, Reply::Text(200, "[\"k1\"]"));
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--user=u", "--key=K"});
    const ProcessResult r = Ov(args);
    EXPECT_EQ(r.status, 0) << c.path << r.out;
    EXPECT_EQ(r.out, c.printed) << c.path;
    const RecordedRequest seen = Only();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.path, c.path);
    EXPECT_EQ(seen.body, "");
  }
}

TEST_F(OvAccessKeys, TheStoredUserOwnsTheKeysWhenNoneIsGiven) {
  // An ofstream does not create missing folders, so .korvel has to exist before the file is
  // opened.
  std::filesystem::create_directories(home.Home() / ".korvel");
  {
    // The end of the block closes the stream, which writes the buffered text to the file before
    // korvel reads it.
    std::ofstream conf(home.Home() / ".korvel" / "korvel-cli.conf");
    conf << R"({"ovento": {"user": "stored", "key": "K"}})";
  }
  // permissions() replaces the whole mode here: group and others lose what the umask may have left
  // them on a file that holds an API key.
  std::filesystem::permissions(
      home.Home() / ".korvel" / "korvel-cli.conf",
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  server.On("GET", "/api/users/stored/download_keys", Reply::Text(200, "[]"));
  const ProcessResult r = Ov({"acc-keys"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Only().Header("Authorization"), Basic("stored:K"));
}

TEST_F(OvAccessKeys, ARefusalEndsWithTheStatusAndTheServersMessageAndPrintsNothingElse) {
  struct Case {
    std::vector<std::string> args;
    std::string method;
    std::string path;
    Reply reply;
    std::string message;
  };
  // The message is the status line, a full stop and what the body offers: its message or Message
  // member, the raw text if the body is no JSON, or nothing, which leaves the blank at the end of
  // the last row.
  const Case cases[] = {
      {{"acc-keys", "create", "k1"},
       "POST",
       "/api/users/u/download_keys",
       Reply::Text(409, "{\"message\":\"Key k1 exists\"}"),
       "409 Conflict. Key k1 exists"},
      // A 200 is no creation.
      {{"acc-keys", "create", "k1"},
       "POST",
       "/api/users/u/download_keys",
       Reply::Text(200, "{\"Message\":\"already there\"}"),
       "200 OK. already there"},
      {{"acc-keys", "show", "k1"},
       "GET",
       "/api/users/u/download_keys/k1",
       Reply::Text(404, "<html>gone</html>"),
       "404 Not Found. <html>gone</html>"},
      {{"acc-keys", "update", "k1"},
       "PATCH",
       "/api/users/u/download_keys/k1",
       Reply::Text(400, "{\"message\":\"bad expiry\"}"),
       "400 Bad Request. bad expiry"},
      {{"acc-keys", "delete", "k1"},
       "DELETE",
       "/api/users/u/download_keys/k1",
       Reply::Text(404, "{}"),
       "404 Not Found. "},
  };
  for (const Case& c : cases) {
    // The first two rows use the same method and path, so each reply is set just before its own
    // run.
    server.On(c.method, c.path, c.reply);
    std::vector<std::string> args = c.args;
    // A long, unusual key makes the search below meaningful; the K of the other tests occurs in
    // "Key k1 exists" anyway.
    args.insert(args.end(), {"--user=u", "--key=SECRET-API-KEY"});
    const ProcessResult r = Ov(args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out, "[Error:] " + c.message + "\n");
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("SECRET-API-KEY")));
  }
}

TEST_F(OvAccessKeys, HelpPlacesBothCommandsBeforeUrlSigningWithTheirOptionsInOrder) {
  const std::string help = Ov({"--help"}).out;
  const size_t publish = help.find("version-publish, vp");
  const size_t ent = help.find("entitlements, ent");
  const size_t keys = help.find("access-keys, acc-keys");
  const size_t sign = help.find("url-sign, us");
  // find() returns npos, the largest size_t, for a missing entry, so a missing ent would pass the
  // comparison with publish. These checks rule that out.
  ASSERT_NE(ent, std::string::npos) << help;
  ASSERT_NE(keys, std::string::npos) << help;
  EXPECT_LT(publish, ent);
  EXPECT_LT(ent, keys);
  EXPECT_LT(keys, sign);
  EXPECT_THAT(help, HasSubstr("Manage Entitlements"));
  EXPECT_THAT(help, HasSubstr("Manage Access Keys"));

  struct Options {
    std::string command;
    std::vector<std::string> names;
  };
  const Options all[] = {
      {"ent", {"user", "key", "id", "access", "keys", "path", "help"}},
      {"acc-keys",
       {"user", "key", "org", "password", "expiry", "ex-check-url", "ex-check-cache", "white-cidrs",
        "black-cidrs", "help"}},
  };
  for (const Options& o : all) {
    std::istringstream lines(Ov({o.command, "--help"}).out);
    std::vector<std::string> names;
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("  --", 0) != 0) continue;
      // The name runs from offset 4 to the first equals sign, comma or blank: in "  --org=x" the
      // equals sign is at 7, which gives 3 characters, org.
      names.push_back(line.substr(4, line.find_first_of("= ,", 4) - 4));
    }
    EXPECT_EQ(names, o.names) << o.command;
  }
  EXPECT_THAT(Ov({"ent", "--help"}).out,
              HasSubstr("List of Access Keys in the form of \"key1\",\"key2\"..."));
  EXPECT_THAT(Ov({"acc-keys", "--help"}).out,
              HasSubstr("[Optional] Access Key expiry (required for 'korvel ov acc-keys "
                        "show/create/update/delete'"));
}

// An access key and an entitlement made with korvel against korvel-sandbox,
// then used to fetch a file from the download server as the key's owner.
class OvAccessKeysSandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so account is filled in whenever
    // the test uses it.
    ASSERT_TRUE(sandbox.Ok()) << "korvel-sandbox did not start";
    account.ApiUrl = sandbox.Line("ovento-api");
    account.DownloadServerUrl = sandbox.Line("ovento-download");
    account.User = sandbox.user;
    account.Key = kApiKey;
  }

  // korvel ov <args> as the sandbox's user with its API key.
  ProcessResult Ov(std::vector<std::string> args) const {
    args.insert(args.begin(), "ov");
    args.insert(args.end(), {"--user=" + sandbox.user, std::string("--key=") + kApiKey});
    testsupport::ProcessOptions options;
    // The command gets the same servers that account names, so what it changes is what Fetch and
    // the direct client see.
    options.env = {{"KORVEL_CLI_OFFER_CONFIG", "false"},
                   {"KORVEL_CLI_OVENTO_API_URL", account.ApiUrl},
                   {"KORVEL_CLI_OVENTO_DOWNLOAD_URL", account.DownloadServerUrl}};
    return home.Run(args, options);
  }

  // The download server's answer to GET of path as user:password.
  transport::HttpReply Fetch(const std::string& path, const std::string& user,
                             const std::string& password) const {
    // This goes past the korvel command and sends the credentials it is given, so an access key's
    // own login can be tried instead of the sandbox user's.
    transport::HttpClientDetails details;
    details.User = user;
    details.Password = password;
    return transport::SendGet(account.DownloadServerUrl + path, true, details);
  }

  // The JSON document korvel printed after its "Ovento response: " line.
  static nlohmann::json PrintedAnswer(const ProcessResult& r) {
    // Skips the status line and parses the rest. Without a line break the result is null, and for
    // malformed text it is a discarded value; is_object() is false for both, so callers check that
    // before reading a member.
    const size_t start = r.out.find('\n');
    if (start == std::string::npos) return nullptr;
    return nlohmann::json::parse(r.out.substr(start + 1), nullptr, false);
  }

  static constexpr const char* kApiKey = "api-key-for-access-keys";
  testsupport::Sandbox sandbox{{"--api-key", kApiKey}};
  testsupport::KorvelHome home;
  config::OventoDetails account;
};

TEST_F(OvAccessKeysSandbox, AKeyWithAnEntitlementDownloadsWhatTheEntitlementCovers) {
  const service::Client client = ovento::utils::OventoClient(account);
  const std::string s = sandbox.user;
  ASSERT_EQ(client.Post("repos/" + s + "/main", std::nullopt).response->StatusCode, 201);
  ASSERT_EQ(Ov({"pc", s + "/main/tool"}).status, 0);
  for (const std::string file : {"dist/tool.bin", "private/notes.txt"}) {
    // Package and version are part of the upload path only; the file is fetched later as
    // user/main/file. Each body names its file, so a wrong file would show.
    transport::HttpReply put =
        client.Put("content/" + s + "/main/tool/1.0/" + file + ";publish=1", "bytes of " + file);
    ASSERT_EQ(put.response->StatusCode, 201) << put.body;
  }

  // Without a password the service makes one and shows it in its answer.
  const ProcessResult created = Ov({"acc-keys", "create", "ci-key", "--expiry=4102444800000"});
  ASSERT_EQ(created.status, 0) << created.out;
  EXPECT_THAT(created.out, testing::StartsWith("Ovento response: 201 Created\n"));
  const nlohmann::json key = PrintedAnswer(created);
  ASSERT_TRUE(key.is_object() && key.contains("password")) << created.out;
  const std::string password = key["password"].get<std::string>();
  // An access key logs in as its id, an @ and the owner's name.
  const std::string keyUser = "ci-key@" + s;

  // The key alone opens nothing.
  EXPECT_NE(Fetch(s + "/main/dist/tool.bin", keyUser, password).response->StatusCode, 200);

  const ProcessResult granted =
      Ov({"ent", "create", s + "/main/tool", "--access=r", "--keys=ci-key", "--path=dist"});
  ASSERT_EQ(granted.status, 0) << granted.out;
  const nlohmann::json entitlement = PrintedAnswer(granted);
  ASSERT_TRUE(entitlement.is_object() && entitlement.contains("id")) << granted.out;
  const std::string id = entitlement["id"].get<std::string>();

  transport::HttpReply fetched = Fetch(s + "/main/dist/tool.bin", keyUser, password);
  ASSERT_TRUE(fetched.ok());
  EXPECT_EQ(fetched.response->StatusCode, 200);
  EXPECT_EQ(fetched.body, "bytes of dist/tool.bin");
  // Outside the entitlement's path the key is refused.
  EXPECT_NE(Fetch(s + "/main/private/notes.txt", keyUser, password).response->StatusCode, 200);

  const ProcessResult listed = Ov({"ent", s + "/main/tool"});
  ASSERT_EQ(listed.status, 0) << listed.out;
  EXPECT_THAT(listed.out, HasSubstr(id));
  const ProcessResult keys = Ov({"acc-keys"});
  ASSERT_EQ(keys.status, 0) << keys.out;
  EXPECT_THAT(keys.out, HasSubstr("ci-key"));
  // The generated password appears in the answer to the creation and must not come back in a
  // listing.
  EXPECT_THAT(keys.out, Not(HasSubstr(password)));

  // A new password replaces the old one.
  ASSERT_EQ(Ov({"acc-keys", "update", "ci-key", "--password=chosen-pw"}).status, 0);
  EXPECT_NE(Fetch(s + "/main/dist/tool.bin", keyUser, password).response->StatusCode, 200);
  EXPECT_EQ(Fetch(s + "/main/dist/tool.bin", keyUser, "chosen-pw").response->StatusCode, 200);

  // Moving the entitlement to the other folder moves what the key opens.
  const ProcessResult moved =
      Ov({"ent", "update", s + "/main/tool", "--id=" + id, "--access=r", "--path=private"});
  ASSERT_EQ(moved.status, 0) << moved.out;
  // The update names no --keys, yet ci-key still opens the file: the entitlement keeps its keys
  // when the option is left out.
  EXPECT_EQ(Fetch(s + "/main/private/notes.txt", keyUser, "chosen-pw").body,
            "bytes of private/notes.txt");
  EXPECT_NE(Fetch(s + "/main/dist/tool.bin", keyUser, "chosen-pw").response->StatusCode, 200);

  const ProcessResult revoked = Ov({"ent", "delete", s + "/main/tool", "--id=" + id});
  EXPECT_EQ(revoked.status, 0) << revoked.out;
  EXPECT_EQ(revoked.out, "Ovento response: 200 OK\n");
  // The key itself still exists here; without an entitlement it opens nothing again.
  EXPECT_NE(Fetch(s + "/main/private/notes.txt", keyUser, "chosen-pw").response->StatusCode, 200);

  ASSERT_EQ(Ov({"acc-keys", "delete", "ci-key"}).status, 0);
  const ProcessResult gone = Ov({"acc-keys", "show", "ci-key"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_THAT(gone.out, testing::StartsWith("[Error:] 404 Not Found. "));
}

}  // namespace
}  // namespace korvel::e2e
