// The Ovento existence checks against korvel-sandbox: a repository, a
// package and a version, each missing first and found once made.
#include <gtest/gtest.h>

#include "ovento/utils/bodies.hpp"
#include "ovento/utils/checks.hpp"
#include "sv_sandbox.hpp"

namespace korvel::testsupport {
namespace {

using ovento::utils::VersionDetails;

// Each step makes what the next one needs: the package is posted only once the repository exists,
// and the version only once the package does.
TEST(OvSandbox, ExistenceChecksFollowWhatIsMade) {
  const std::string key = "key-for-ovento-checks";
  // The sandbox gets the same key the client sends, so the 404s below are about the items and not
  // the credentials.
  Sandbox sandbox({"--api-key", key});
  ASSERT_TRUE(sandbox.Ok()) << "korvel-sandbox did not start";
  config::OventoDetails account;
  account.ApiUrl = sandbox.Line("ovento-api");
  account.DownloadServerUrl = sandbox.Line("ovento-download");
  account.User = sandbox.user;
  account.Key = key;
  const service::Client client = ovento::utils::OventoClient(account);
  // Names that need escaping reach the server as themselves.
  const VersionDetails item{sandbox.user, "repo one", "pkg#1", "1.0;x"};

  // The Head calls hand back the answer itself, so a 404 arrives as a response here and not as an
  // error.
  EXPECT_EQ(ovento::utils::HeadRepo(item, client)->StatusCode, 404);
  // The fallback is the opposite of the expected value, here and below, so a check that ends in an
  // error fails the test instead of passing as false or true.
  EXPECT_EQ(ovento::utils::IsRepoExist(item, client).value_or(true), false);
  ASSERT_EQ(client.Post(*ovento::utils::RepoPath(item), std::nullopt)->StatusCode, 201);
  EXPECT_EQ(ovento::utils::IsRepoExist(item, client).value_or(false), true);

  EXPECT_EQ(ovento::utils::IsPackageExist(item, client).value_or(true), false);
  // The collection path is written by hand with the space already as %20; the item paths come from
  // RepoPath and PackagePath.
  const std::string packages = "packages/" + sandbox.user + "/repo%20one";
  const std::string packageBody = ovento::utils::CreatePackageJson(item.Package, {});
  ASSERT_EQ(client.Post(packages, packageBody)->StatusCode, 201);
  EXPECT_EQ(ovento::utils::IsPackageExist(item, client).value_or(false), true);

  EXPECT_EQ(ovento::utils::IsVersionExist(item, client).value_or(true), false);
  const std::string versionBody = ovento::utils::CreateVersionJson(item.Version, {});
  ASSERT_EQ(client.Post(*ovento::utils::PackagePath(item) + "/versions", versionBody)->StatusCode,
            201);
  EXPECT_EQ(ovento::utils::IsVersionExist(item, client).value_or(false), true);
  EXPECT_EQ(ovento::utils::HeadVersion(item, client)->StatusCode, 200);

  // A wrong key is a refusal, not a missing item.
  account.Key = "wrong";
  // The repository exists by now, so a plain false would be wrong: the 401 has to come back as an
  // error carrying its status. The changed account needs a client of its own.
  Result<bool> refused = ovento::utils::IsRepoExist(item, ovento::utils::OventoClient(account));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 401);
  EXPECT_EQ(refused.error().message, "Ovento response: 401 Unauthorized");
}

}  // namespace
}  // namespace korvel::testsupport
