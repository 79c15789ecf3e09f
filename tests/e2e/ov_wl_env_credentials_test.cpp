// Ovento and Wardline details from KORVEL_CLI_OVENTO_* and KORVEL_CLI_WARDLINE_*
// variables: after the options, before the stored section, never printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conf_support.hpp"
#include "support/fake_server.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;
using testing::Not;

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
    std::map<std::string, std::string> env = c.env;
    // The stored address answers nothing: the request reaches the fake through the variable.
    env["KORVEL_CLI_WARDLINE_URL"] = server.Url("/wl");
    std::vector<std::string> args{"wl", "svi", "remove", "n", "--quiet=true"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessResult r = RunWith(home, args, env);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(server.Requests().back().Header("Authorization"), c.authorization);
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("ep")));
  }
}

TEST(OvEnvironmentCredentials, ConfigStoresThemAndShowsTheKeyMasked) {
  KorvelHome home;
  ProcessResult r = RunWith(
      home, {"ov", "config", "--interactive=false"},
      {{"KORVEL_CLI_OVENTO_USER", "env-user"}, {"KORVEL_CLI_OVENTO_KEY", "env-secret-key"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_THAT(ConfText(home), HasSubstr("\"user\": \"env-user\""));
  EXPECT_THAT(ConfText(home), HasSubstr("\"key\": \"env-secret-key\""));
  ProcessResult shown = RunWith(home, {"ov", "config", "show"}, {});
  EXPECT_EQ(shown.out, "User: env-user\nKey: ***\n");
  EXPECT_THAT(r.out + r.err + shown.err, Not(HasSubstr("env-secret-key")));
  // An option wins over the variable.
  ASSERT_EQ(RunWith(home, {"ov", "config", "--interactive=false", "--user=u", "--key=opt-key"},
                    {{"KORVEL_CLI_OVENTO_KEY", "env-secret-key"}})
                .status,
            0);
  EXPECT_THAT(ConfText(home), HasSubstr("\"key\": \"opt-key\""));
}

}  // namespace
}  // namespace korvel::testsupport
