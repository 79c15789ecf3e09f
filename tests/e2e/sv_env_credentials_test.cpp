// Stavora connection details from KORVEL_CLI_STAVORA_* variables: after the
// options, before the stored section, never printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "sv_support.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;
using testing::Not;

// Reads the whole stored configuration as text. A file that could not be opened gives an empty
// string, so a check that something is absent passes on a missing file too. Pair it with a check
// for text that must be there.
std::string ConfText(const KorvelHome& home) {
  std::ifstream in(home.Home() / ".korvel" / "korvel-cli.conf");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each case stores a user and password with config, then runs one search with its own environment
// and options and reads the headers that reached the fake server. The exact Authorization value
// shows which source supplied the user and which the password.
TEST(SvEnvironmentCredentials, ComeAfterTheOptionsAndBeforeTheStoredSection) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> options;
    std::string authorization;  // empty: none sent
    std::string apiKey;         // empty: none sent
  };
  // The API key row expects no Authorization although the stored section holds a user and a
  // password: a complete method from the environment keeps the stored one out. The last row, with
  // no credentials in the environment, shows that the stored pair does work.
  const Case cases[] = {
      {{{"KORVEL_CLI_STAVORA_USER", "envu"}, {"KORVEL_CLI_STAVORA_PASSWORD", "env-pass"}},
       {},
       "Basic ZW52dTplbnYtcGFzcw==",
       ""},
      {{{"KORVEL_CLI_STAVORA_USER", "envu"}, {"KORVEL_CLI_STAVORA_PASSWORD", "env-pass"}},
       {"--user=optu", "--password=opt-pass"},
       "Basic b3B0dTpvcHQtcGFzcw==",
       ""},
      {{{"KORVEL_CLI_STAVORA_API_KEY", "env-key"}}, {}, "", "env-key"},
      // No complete method from the environment: the stored section fills the rest.
      {{{"KORVEL_CLI_STAVORA_USER", "envu"}}, {}, "Basic ZW52dTpzdG9yZWQtcGFzcw==", ""},
      {{}, {}, "Basic c3RvcmVkOnN0b3JlZC1wYXNz", ""},
  };
  for (const Case& c : cases) {
    // A new server and home for each case, so that neither recorded requests nor a stored section
    // carry over.
    FakeServer server;
    server.On("POST", "/api/search/uql", Reply::Text(200, R"({"results": []})"));
    KorvelHome home;
    // The stored address answers nothing: every search below reaches the
    // fake through KORVEL_CLI_STAVORA_URL.
    ASSERT_EQ(RunSv(home, {"config", "--interactive=false", "--enc-password=false",
                           "--url=http://127.0.0.1:1/", "--user=stored", "--password=stored-pass"})
                  .status,
              0);
    ProcessOptions options;
    options.env = c.env;
    // Set on the copy in options, so c.env still holds just the row's own variables when the trace
    // prints it.
    options.env["KORVEL_CLI_STAVORA_URL"] = server.Url("/");
    std::vector<std::string> args{"search", "repo/*"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult r = RunSv(home, args, options);
    SCOPED_TRACE(testing::PrintToString(c.env) + testing::PrintToString(c.options));
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<RecordedRequest> posts = RequestsOf(server, "POST");
    // Stops here on a wrong count, because posts[0] below needs an element.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].Header("Authorization"), c.authorization);
    EXPECT_EQ(posts[0].Header("X-Korvel-Sva-Api"), c.apiKey);
    for (const char* secret : {"env-pass", "env-key"}) {
      EXPECT_THAT(r.out + r.err, Not(HasSubstr(secret)));
    }
  }
}

// The config command gets its address, user and password from variables alone. It must ask the
// server for the encrypted form and store that answer in place of the plain password.
TEST(SvEnvironmentCredentials, ConfigEncryptsAPasswordFromTheEnvironment) {
  FakeServer server;
  server.On("GET", "/api/security/encryptedPassword", Reply::Text(200, "ENCRYPTED"));
  KorvelHome home;
  ProcessOptions options;
  options.env = {{"KORVEL_CLI_STAVORA_URL", server.Url("/")},
                 {"KORVEL_CLI_STAVORA_USER", "u"},
                 {"KORVEL_CLI_STAVORA_PASSWORD", "plain-env-pass"}};
  ProcessResult r = RunSv(home, {"config", "--interactive=false"}, options);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(RequestsOf(server, "GET").back().Header("Authorization"),
            "Basic dTpwbGFpbi1lbnYtcGFzcw==");
  EXPECT_THAT(ConfText(home), HasSubstr("\"password\": \"ENCRYPTED\""));
  EXPECT_THAT(ConfText(home), Not(HasSubstr("plain-env-pass")));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("plain-env-pass")));
}

// Both methods are set at once, so the error output is checked for the password and the key in a
// single run.
TEST(SvEnvironmentCredentials, AFailingRequestDoesNotShowThem) {
  FakeServer server;
  server.On("POST", "/api/search/uql", Reply::Text(401, "who are you"));
  KorvelHome home;
  ProcessOptions options;
  options.env = {{"KORVEL_CLI_STAVORA_URL", server.Url("/")},
                 {"KORVEL_CLI_STAVORA_USER", "u"},
                 {"KORVEL_CLI_STAVORA_PASSWORD", "env-pass"},
                 {"KORVEL_CLI_STAVORA_API_KEY", "env-key"}};
  ProcessResult r = RunSv(home, {"search", "repo/*"}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.out, HasSubstr("401"));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("env-pass")));
  EXPECT_THAT(r.out + r.err, Not(HasSubstr("env-key")));
}

}  // namespace
}  // namespace korvel::testsupport
