#include <gtest/gtest.h>

#include "stavora/commands/buildinfo.hpp"

namespace korvel::stavora::commands {
namespace {

using utils::ArtifactBuildInfoWrapper;
using utils::BuildEnv;

std::shared_ptr<ArtifactBuildInfoWrapper> EnvPartial(int64_t stamp, BuildEnv env) {
  auto p = std::make_shared<ArtifactBuildInfoWrapper>();
  p->Timestamp = stamp;
  p->Env = std::move(env);
  return p;
}

BuildEnv Filter(const std::string& include, const std::string& exclude, const BuildEnv& env) {
  BuildInfoFlags flags;
  flags.EnvInclude = include;
  flags.EnvExclude = exclude;
  auto in = createIncludeFilter(flags);
  auto ex = createExcludeFilter(flags);
  EXPECT_TRUE(in.has_value() && ex.has_value());
  return (*ex)((*in)(env));
}

}  // namespace

TEST(EnvFilters, IncludeIsCaseSensitiveExcludeIgnoresCase) {
  const BuildEnv env{
      {"buildInfo.env.PATH", "/bin"},     {"buildInfo.env.HOME", "/h"},
      {"buildInfo.env.DB_PASSWORD", "p"}, {"buildInfo.env.AWS_SECRET_ACCESS_KEY", "s"},
      {"buildInfo.env.API_KEY", "k"},     {"buildInfo.env.monkey", "m"}};
  struct Row {
    std::string include, exclude;
    BuildEnv want;
  };
  const Row rows[] = {
      // Defaults drop every secret-looking name, whatever its case.
      {"*",
       "*password*;*secret*;*key*",
       {{"buildInfo.env.HOME", "/h"}, {"buildInfo.env.PATH", "/bin"}}},
      // One full key publishes only that variable.
      {"buildInfo.env.PATH", "*password*;*secret*;*key*", {{"buildInfo.env.PATH", "/bin"}}},
      // Include patterns keep case: *path* does not take PATH.
      {"*path*", "", {}},
      {"*PATH*;*HOME", "*HOME", {{"buildInfo.env.PATH", "/bin"}}},
      // An empty piece matches only an empty key, so "a;" keeps nothing here.
      {"a;", "", {}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Filter(r.include, r.exclude, env), r.want) << r.include << " / " << r.exclude;
  }
}

TEST(EnvFilters, MalformedPatternFailsEvenWithNoEnvironment) {
  BuildInfoFlags flags;
  flags.EnvExclude = "[";
  auto ex = createExcludeFilter(flags);
  ASSERT_FALSE(ex.has_value());
  EXPECT_EQ(ex.error().message, "syntax error in pattern");
  flags.EnvInclude = "ok;a\\";
  EXPECT_FALSE(createIncludeFilter(flags).has_value());
}

TEST(EnvCapture, PrefixesNamesAndKeepsValuesWithEquals) {
  ::setenv("KORVEL_UNIT_EQ", "a=b=c", 1);
  const BuildEnv env = getEnvVariables();
  ::unsetenv("KORVEL_UNIT_EQ");
  ASSERT_TRUE(env.count("buildInfo.env.KORVEL_UNIT_EQ"));
  EXPECT_EQ(env.at("buildInfo.env.KORVEL_UNIT_EQ"), "a=b=c");
}

// CI systems hand every job tokens and credentials; none of them is stored.
TEST(EnvCapture, LeavesOutTokensCredentialsAndPassphrasesWhateverTheirCase) {
  const char* const secrets[] = {
      "GITHUB_TOKEN",         "CI_JOB_TOKEN",   "NPM_TOKEN",   "AWS_SESSION_TOKEN",
      "Gcp_Credentials_Json", "GPG_PASSPHRASE", "DB_PASSWORD", "API_KEY"};
  for (const char* name : secrets) ::setenv(name, "hidden", 1);
  ::setenv("KORVEL_UNIT_PLAIN", "kept", 1);
  const BuildEnv env = getEnvVariables();
  for (const char* name : secrets) ::unsetenv(name);
  ::unsetenv("KORVEL_UNIT_PLAIN");
  for (const char* name : secrets) {
    EXPECT_EQ(env.count(std::string("buildInfo.env.") + name), 0u) << name;
  }
  EXPECT_EQ(env.count("buildInfo.env.KORVEL_UNIT_PLAIN"), 1u);
}

TEST(EnvCapture, PasswordsInsideAddressesAreMaskedAndNothingElseChanges) {
  struct Case {
    std::string value, want;
  };
  const Case cases[] = {
      {"http://wuser:pw@host/", "http://wuser:***@host/"},
      {"postgres://app:p@ss:w0rd@db/x?sslmode=require", "postgres://app:***@db/x?sslmode=require"},
      {"a=https://u:1@h1:8080,b=ftp://v:2@h2", "a=https://u:***@h1:8080,b=ftp://v:***@h2"},
      {"http://user@host/path:x@y", "http://user@host/path:x@y"},  // no password
      {"http://u:@host/", "http://u:@host/"},
      {"http://host:8080/a@b", "http://host:8080/a@b"},
      {"plain text: not@an address", "plain text: not@an address"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskAddressPasswords(c.value), c.want) << c.value;
}

// The name filters never look at values: an address's password would be published.
TEST(EnvCapture, PasswordOfAnAddressInAValueIsStoredMasked) {
  ::setenv("KORVEL_UNIT_WARDLINE_URL", "http://wuser:pw@host/", 1);
  const BuildEnv env = getEnvVariables();
  ::unsetenv("KORVEL_UNIT_WARDLINE_URL");
  EXPECT_EQ(env.at("buildInfo.env.KORVEL_UNIT_WARDLINE_URL"), "http://wuser:***@host/");
}

TEST(MergePartials, TakesOneKindPerPartialInOrderAndLaterEnvWins) {
  auto up1 = std::make_shared<ArtifactBuildInfoWrapper>();
  up1->Timestamp = 1;
  up1->Artifacts =
      std::vector<utils::ArtifactBuildInfo>{{"a.zip", utils::BuildInfoCommon{"1", "2"}}};
  auto up2 = std::make_shared<ArtifactBuildInfoWrapper>();
  up2->Timestamp = 3;
  up2->Artifacts =
      std::vector<utils::ArtifactBuildInfo>{{"a.zip", std::nullopt}, {"b.zip", std::nullopt}};
  // A partial holding two kinds contributes only its first.
  up2->Env = BuildEnv{{"buildInfo.env.IGNORED", "x"}};
  auto dl = std::make_shared<ArtifactBuildInfoWrapper>();
  dl->Timestamp = 2;
  dl->Dependencies = std::vector<utils::DependenciesBuildInfo>{{"d.zip", std::nullopt}};
  utils::BuildInfo partials{
      up2, EnvPartial(9, {{"buildInfo.env.V", "late"}}),
      dl,  EnvPartial(5, {{"buildInfo.env.V", "early"}, {"buildInfo.env.W", "w"}}),
      up1, std::make_shared<ArtifactBuildInfoWrapper>()};
  utils::SortBuildInfo(partials);
  const EnvFilter all = [](const BuildEnv& e) { return e; };
  const MergedBuildData merged = prepareBuildInfoData(partials, all, all);
  ASSERT_EQ(merged.Artifacts.size(), 3u);  // a.zip twice: entries are never compared
  EXPECT_EQ(merged.Artifacts[0].Name, "a.zip");
  EXPECT_TRUE(merged.Artifacts[0].Checksum.has_value());
  EXPECT_EQ(merged.Artifacts[2].Name, "b.zip");
  ASSERT_EQ(merged.Dependencies.size(), 1u);
  EXPECT_EQ(merged.Env, (BuildEnv{{"buildInfo.env.V", "late"}, {"buildInfo.env.W", "w"}}));
}

TEST(PublishDocument, ExactCompactTextInFieldOrder) {
  MergedBuildData merged;
  merged.Artifacts = {{"a.zip", utils::BuildInfoCommon{"s1", "m1"}}};
  merged.Dependencies = {{"d.zip", utils::BuildInfoCommon{"s2", ""}}};
  merged.Env = {{"buildInfo.env.B", "2"}, {"buildInfo.env.A", "1"}};
  utils::BuildGeneralDetails details{
      *utils::BuildTime::Parse("2016-05-09T14:03:02.123456789+03:00")};
  EXPECT_EQ(
      BuildPublishDocument("b", "7", details, merged),
      R"({"name":"b","number":"7","agent":{"name":"korvelcli","version":"1.5.0"},)"
      R"("buildAgent":{"name":"GENERIC","version":"1.5.0"},)"
      R"("modules":[{"id":"b","artifacts":[{"name":"a.zip","sha1":"s1","md5":"m1"}],)"
      R"("dependencies":[{"id":"d.zip","sha1":"s2"}]}],"started":"2016-05-09T14:03:02.123+0300",)"
      R"("properties":{"buildInfo.env.A":"1","buildInfo.env.B":"2"}})");
  // Only an environment: the module has just its id, and properties appear.
  MergedBuildData envOnly;
  envOnly.Env = {{"buildInfo.env.A", "1"}};
  EXPECT_EQ(BuildPublishDocument("b", "7", details, envOnly),
            R"({"name":"b","number":"7","agent":{"name":"korvelcli","version":"1.5.0"},)"
            R"("buildAgent":{"name":"GENERIC","version":"1.5.0"},"modules":[{"id":"b"}],)"
            R"("started":"2016-05-09T14:03:02.123+0300","properties":{"buildInfo.env.A":"1"}})");
}

TEST(QuoteText, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(utils::QuoteText("b"), "\"b\"");
  EXPECT_EQ(utils::QuoteText("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\"");
}

}  // namespace korvel::stavora::commands
