/*
 * Checks how the settings for Ovento commands are put together from command options, environment
 * variables and the section stored under HOME, and when the user is offered to store that section.
 * Each test starts from a FreshHome, so no earlier configuration leaks in, and then narrows the
 * environment with further scoped objects. Options() and Stored() build the two inputs that
 * createOventoDetails merges; its second argument decides whether the stored section, and with it
 * the offer, takes part. What the user would see is captured from stdout and stderr and compared
 * word for word.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "ovento/details.hpp"
#include "support/capture.hpp"
#include "support/scoped.hpp"
#include "support/tempdir.hpp"

namespace korvel::ovento {
namespace {

using testsupport::ScopedEnv;
using testsupport::ScopedStdin;
using testsupport::TempDir;

// A fresh home with the offer switched off and the two addresses unset.
struct FreshHome {
  // Must stay the first member: members are built in declaration order and the HOME value below
  // reads dir.path(). Destruction runs in reverse, so the folder outlives the HOME setting that
  // points to it.
  TempDir dir;
  ScopedEnv home{"HOME", dir.path().string()};
  // With "false" no question is asked, so tests that pass true as the second argument do not wait
  // on stdin. Tests of the offer itself unset it again.
  ScopedEnv offer{"KORVEL_CLI_OFFER_CONFIG", "false"};
  ScopedEnv api{"KORVEL_CLI_OVENTO_API_URL", std::nullopt};
  ScopedEnv download{"KORVEL_CLI_OVENTO_DOWNLOAD_URL", std::nullopt};
};

// Only the named options matter to these tests, so the first two constructor arguments stay empty.
cli::Context Options(std::vector<std::pair<std::string, std::string>> given) {
  return cli::Context({}, {}, std::move(given));
}

config::OventoDetails Stored(std::string user, std::string key, std::string licenses) {
  config::OventoDetails d;
  d.User = std::move(user);
  d.Key = std::move(key);
  d.DefPackageLicenses = std::move(licenses);
  return d;
}

TEST(CreateOventoDetails, AddressesFromEnvironmentOrDefaultsEndWithOneSlash) {
  FreshHome home;
  // With false as second argument the empty home plays no part; the addresses come from the
  // built-in defaults because FreshHome unset both variables.
  Result<config::OventoDetails> d = createOventoDetails(Options({{"key", "k"}}), false);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ApiUrl, kDefaultApiUrl);
  EXPECT_EQ(d->DownloadServerUrl, kDefaultDownloadServerUrl);

  // These override the unset values of FreshHome until the test ends. One address lacks the final
  // slash and gets it, ".../v1" becoming ".../v1/"; the other has it already and must not end in
  // two.
  ScopedEnv api("KORVEL_CLI_OVENTO_API_URL", "http://127.0.0.1:1/ov/api/v1");
  ScopedEnv download("KORVEL_CLI_OVENTO_DOWNLOAD_URL", "http://127.0.0.1:1/dl/");
  d = createOventoDetails(Options({{"key", "k"}}), false);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->ApiUrl, "http://127.0.0.1:1/ov/api/v1/");
  EXPECT_EQ(d->DownloadServerUrl, "http://127.0.0.1:1/dl/");
}

TEST(CreateOventoDetails, OptionsWinAndStoredFillsWhatIsMissing) {
  FreshHome home;
  ASSERT_TRUE(config::SaveOventoConf(Stored("su", "sk", "MIT")));
  struct Case {
    std::vector<std::pair<std::string, std::string>> given;
    std::string user, key, licenses;
  };
  // Each field is settled on its own: in the third case the key and licenses come from the options
  // while the user is still the stored "su".
  const Case cases[] = {
      {{}, "su", "sk", "MIT"},
      {{{"user", "u"}}, "u", "sk", "MIT"},
      {{{"key", "k"}, {"licenses", "GPL"}}, "su", "k", "GPL"},
      {{{"user", "u"}, {"key", "k"}, {"licenses", "GPL"}}, "u", "k", "GPL"},
  };
  for (const Case& c : cases) {
    Result<config::OventoDetails> d = createOventoDetails(Options(c.given), true);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->User, c.user);
    EXPECT_EQ(d->Key, c.key);
    EXPECT_EQ(d->DefPackageLicenses, c.licenses);
  }
  // Without the stored section the options stand alone.
  Result<config::OventoDetails> alone = createOventoDetails(Options({{"key", "k"}}), false);
  // The section with "su" is still on disk here, so the empty user below shows that false skips it
  // rather than that there was nothing to read.
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->User, "");
}

// The log line goes to stdout; the death test matches stderr, so the child
// sends the one to the other.
void ResolveWithStdoutOnStderr(const cli::Context& c) {
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  (void)createOventoDetails(c, true);
}

// EXPECT_EXIT runs its statement in a child process, because the missing key ends the whole
// process with status 1 instead of coming back as a failed Result.
TEST(CreateOventoDetailsDeathTest, NoKeyAnywhereEndsTheCommand) {
  FreshHome home;
  // The stored key is empty, which counts as no key. The section itself exists, so no offer gets
  // in the way of the error.
  ASSERT_TRUE(config::SaveOventoConf(Stored("su", "", "MIT")));
  // The text is matched as a regular expression, hence the escaped brackets around "Error:".
  const std::string message =
      "\\[Error:\\] Please set your Ovento API key using the config command or send it as the "
      "--key option.";
  EXPECT_EXIT(ResolveWithStdoutOnStderr(Options({{"user", "u"}})), testing::ExitedWithCode(1),
              message);
  EXPECT_EXIT(ResolveWithStdoutOnStderr(Options({})), testing::ExitedWithCode(1), message);
}

TEST(OfferConfig, SwitchedOffOrDeclinedStoresAnEmptySectionOnce) {
  FreshHome home;
  // Being switched off is a success with an empty optional, not a failure, so callers must check
  // both layers.
  Result<std::optional<config::OventoDetails>> off = offerConfig(Options({}));
  ASSERT_TRUE(off);
  EXPECT_FALSE(off->has_value());
  // The empty section is what marks the offer as dealt with; without it the next command would ask
  // again.
  EXPECT_TRUE(*config::IsOventoConfExists());

  // A second home is needed because the first now holds a section, which would suppress the offer
  // under test.
  TempDir other;
  ScopedEnv otherHome("HOME", other.path().string());
  ScopedEnv offer("KORVEL_CLI_OFFER_CONFIG", std::nullopt);
  ScopedStdin in("n\n");
  // A failed ASSERT_TRUE inside the lambda leaves only the lambda, so the checks after the capture
  // still run.
  std::string out = testsupport::CaptureStdout([] {
    Result<config::OventoDetails> d = createOventoDetails(Options({{"key", "k"}}), true);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Key, "k");
  });
  // The output ends right after the question, without a line break, because the answer comes from
  // the replaced stdin and is not echoed.
  EXPECT_EQ(out,
            "Some CLI commands require the following common options:\n- User\n- API Key\n"
            "- Default Package Licenses\nConfiguring Korvel CLI with these parameters now will "
            "save you having to include them as command options.\nYou can also configure these "
            "parameters later using the 'config' command.\nConfigure now? (y/n): ");
  EXPECT_TRUE(*config::IsOventoConfExists());
  // The section exists now: no second offer.
  std::string again = testsupport::CaptureStdout([] {
    // The only answer on stdin was used up by the first call, so this call has to succeed without
    // reading one.
    EXPECT_TRUE(createOventoDetails(Options({{"key", "k"}}), true));
  });
  EXPECT_EQ(again, "");
}

TEST(OfferConfig, AcceptedAsksWithTheOptionsAsDefaultsAndStores) {
  FreshHome home;
  ScopedEnv offer("KORVEL_CLI_OFFER_CONFIG", std::nullopt);
  ScopedEnv api("KORVEL_CLI_OVENTO_API_URL", "http://127.0.0.1:1/api");
  // Yes; Enter keeps the user of --user; the key typed; the licenses typed.
  testsupport::ScopedTerminalStdin typed("y\n\ntyped-key\nMIT\n");
  // Starts as an empty success only so that the lambda can assign the real outcome to it by
  // reference.
  Result<config::OventoDetails> d = config::OventoDetails{};
  // The offer is written to stdout but the prompts for the values go to stderr, so both streams
  // are captured.
  testing::internal::CaptureStderr();
  std::string out = testsupport::CaptureStdout([&] {
    d = createOventoDetails(Options({{"user", "opt-user"}}), true);
  });
  std::string prompts = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(d) << out;
  EXPECT_EQ(d->User, "opt-user");
  EXPECT_EQ(d->Key, "typed-key");
  EXPECT_EQ(d->DefPackageLicenses, "MIT");
  EXPECT_EQ(d->ApiUrl, "http://127.0.0.1:1/api/");
  EXPECT_EQ(d->DownloadServerUrl, kDefaultDownloadServerUrl);
  // The default stands in brackets only where an option supplied one. Only the key prompt is
  // followed by a line break; the others run on because typed input does not show up in the
  // capture.
  EXPECT_EQ(prompts, "User [opt-user]: Key: \nDefault package licenses: ");
  // Reading the section back proves that the answers were saved, including the user that was
  // merely confirmed with Enter.
  Result<config::OventoDetails> stored = config::ReadOventoConf();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->User, "opt-user");
  EXPECT_EQ(stored->Key, "typed-key");
  EXPECT_EQ(stored->DefPackageLicenses, "MIT");
}

}  // namespace
}  // namespace korvel::ovento
