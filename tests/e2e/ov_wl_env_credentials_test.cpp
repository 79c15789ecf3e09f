// Ovento and Wardline details from KORVEL_CLI_OVENTO_* and KORVEL_CLI_WARDLINE_*
// variables: after the options, before the stored section, never printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "conf_support.hpp"
#include "support/fake_server.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;
using testing::Not;

// Runs the command line with chosen environment variables and checks where the credentials it
// uses, stores or asks for come from. RunWith suits tests that want no question asked: it turns
// the configuration offer off, unless the caller's variables already set that switch, since
// emplace keeps an existing entry. The order of precedence is options, then variables, then the
// stored section, and each detail is settled separately. The last test is about the offer itself
// and therefore starts the command without RunWith.
ProcessResult RunWith(const KorvelHome& home, std::vector<std::string> args,
                      std::map<std::string, std::string> env) {
  ProcessOptions options;
  options.env = std::move(env);
  options.env.emplace("KORVEL_CLI_OFFER_CONFIG", "false");
  return home.Run(args, options);
}

TEST(WlEnvironmentCredentials, FillWhatTheOptionsLeaveOutBeforeTheStoredSection) {
  FakeServer server;
  server.On("DELETE", "/wl/api/v1/instances/n", Reply::Text(204, ""));
  KorvelHome home;
  // Stores a full section first, so that each case can show which of its values are replaced. Its
  // address leads nowhere on purpose.
  ASSERT_EQ(RunWith(home,
                    {"wl", "config", "--interactive=false", "--url=http://127.0.0.1:1/",
                     "--user=su", "--password=sp"},
                    {})
                .status,
            0);
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> options;
    std::string authorization;
  };
  // The first case takes both details from the variables. In the second the option replaces the
  // user while the password still comes from its variable. The third sets only the user variable,
  // so the password comes from the stored section.
  const Case cases[] = {
      {{{"KORVEL_CLI_WARDLINE_USER", "eu"}, {"KORVEL_CLI_WARDLINE_PASSWORD", "ep"}},
       {},
       "Basic ZXU6ZXA="},
      {{{"KORVEL_CLI_WARDLINE_USER", "eu"}, {"KORVEL_CLI_WARDLINE_PASSWORD", "ep"}},
       {"--user=ou"},
       "Basic b3U6ZXA="},
      {{{"KORVEL_CLI_WARDLINE_USER", "eu"}}, {}, "Basic ZXU6c3A="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env) + testing::PrintToString(c.options));
    // A copy is needed because the case is const and the address is known only once the server
    // runs.
    std::map<std::string, std::string> env = c.env;
    // The stored address answers nothing: the request reaches the fake through the variable.
    env["KORVEL_CLI_WARDLINE_URL"] = server.Url("/wl");
    std::vector<std::string> args{"wl", "svi", "remove", "n", "--quiet=true"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult r = RunWith(home, args, env);
    ASSERT_EQ(r.status, 0) << r.out;
    // Requests of earlier cases are not cleared, so the last one belongs to this run.
    EXPECT_EQ(server.Requests().back().Header("Authorization"), c.authorization);
    // Both streams are searched, as the password could also slip into an error message.
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("ep")));
  }
}

TEST(OvEnvironmentCredentials, ConfigStoresThemAndShowsTheKeyMasked) {
  KorvelHome home;
  // With questions off and no options given, the variables are the only source for the details
  // being saved.
  ProcessResult r = RunWith(
      home, {"ov", "config", "--interactive=false"},
      {{"KORVEL_CLI_OVENTO_USER", "env-user"}, {"KORVEL_CLI_OVENTO_KEY", "env-secret-key"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(ConfText(home), HasSubstr("\"user\": \"env-user\""));
  // The file holds the key as given; masking applies only to what is printed.
  EXPECT_THAT(ConfText(home), HasSubstr("\"key\": \"env-secret-key\""));
  // No variables are passed here, so the values shown must come from the file.
  ProcessResult shown = RunWith(home, {"ov", "config", "show"}, {});
  EXPECT_EQ(shown.out, "User: env-user\nKey: ***\n");
  // The output of config show was compared whole above, so its error stream is what remains to be
  // searched.
  EXPECT_THAT(r.out + r.err + shown.err, Not(HasSubstr("env-secret-key")));
  // An option wins over the variable.
  ASSERT_EQ(RunWith(home, {"ov", "config", "--interactive=false", "--user=u", "--key=opt-key"},
                    {{"KORVEL_CLI_OVENTO_KEY", "env-secret-key"}})
                .status,
            0);
  EXPECT_THAT(ConfText(home), HasSubstr("\"key\": \"opt-key\""));
}

// In CI nobody answers the offer to configure, and in `... | jq` it would land
// in the JSON: details the variables complete bring none.
TEST(EnvironmentCredentials, CompleteDetailsFromTheVariablesBringNoOfferOptionsAloneStillDo) {
  FakeServer server;
  server.On("GET", "/", Reply::Text(200, "pong"));
  server.On("POST", "/api/search/uql", Reply::Text(200, R"({"results": []})"));
  // Requests without a reply of their own get an empty object, so the commands need no further
  // routes.
  server.Fallback([](const RecordedRequest&) { return Reply::Text(200, "{}"); });
  const std::map<std::string, std::string> ovento = {{"KORVEL_CLI_OVENTO_USER", "eu"},
                                                     {"KORVEL_CLI_OVENTO_KEY", "ek"}};
  const std::map<std::string, std::string> wardline = {
      {"KORVEL_CLI_WARDLINE_URL", server.Url("/wl")},
      {"KORVEL_CLI_WARDLINE_USER", "eu"},
      {"KORVEL_CLI_WARDLINE_PASSWORD", "ep"}};
  const std::map<std::string, std::string> stavora = {{"KORVEL_CLI_STAVORA_URL", server.Url("/")},
                                                      {"KORVEL_CLI_STAVORA_USER", "eu"},
                                                      {"KORVEL_CLI_STAVORA_PASSWORD", "ep"}};
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    // Decides two checks: whether the question is printed and whether a configuration file exists
    // afterwards.
    bool offered;
  };
  const std::vector<std::string> ovShow = {"ov", "ps", "s/r/p"};
  const std::vector<std::string> wlRemove = {"wl", "svi", "remove", "n", "--quiet=true"};
  const std::vector<std::string> svSearch = {"sv", "search", "x/"};
  // No offer comes when variables supply the details, alone or together with options, as with
  // --user=ou and a key variable. Two options without any variable still bring it although they
  // are complete, and so does a lone user or address variable.
  const Case cases[] = {
      {ovShow, ovento, false},
      {wlRemove, wardline, false},
      {svSearch, stavora, false},
      // The variables and the options together.
      {{"ov", "ps", "s/r/p", "--user=ou"}, {{"KORVEL_CLI_OVENTO_KEY", "ek"}}, false},
      // Options alone, or variables that leave details out.
      {{"ov", "ps", "s/r/p", "--user=ou", "--key=ok"}, {}, true},
      {ovShow, {{"KORVEL_CLI_OVENTO_USER", "eu"}}, true},
      {{"sv", "search", "x/"}, {{"KORVEL_CLI_STAVORA_URL", server.Url("/")}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + testing::PrintToString(c.env));
    // A new home for each case, because an offer leaves a configuration file behind that would
    // decide the next case's check.
    KorvelHome home;
    // RunWith would switch the offer off, so the options are built by hand.
    ProcessOptions options;
    options.env = c.env;
    // This address is set for all cases and does not count as a credential: the case with options
    // alone still expects the offer with it in place.
    options.env.emplace("KORVEL_CLI_OVENTO_API_URL", server.Url("/api"));
    ProcessResult r = home.Run(c.args, options);
    EXPECT_EQ(r.out.find("Configure now? (y/n): ") != std::string::npos, c.offered) << r.out;
    // The file must exist exactly when the question was asked, even though nobody answered it.
    EXPECT_EQ(std::filesystem::exists(ConfPath(home)), c.offered);
  }
}

}  // namespace
}  // namespace korvel::testsupport
