// Round trips against korvel-sandbox's Wardline: config, add, the refusals
// of a duplicate and a bad name, remove, each checked in the server's list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "conf_support.hpp"
#include "sv_sandbox.hpp"

namespace korvel::testsupport {
namespace {

using testing::HasSubstr;
using testing::Not;

// GoogleTest builds a new fixture object for each test, so every test has its own server and its
// own home, and no instance registered by one is seen by another.
class WlSandbox : public testing::Test {
 protected:
  // The connection is stored once here, which is why the commands in the tests carry no --url or
  // --user. A failed ASSERT in SetUp keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(sandbox_.Ok()) << "korvel-sandbox did not start";
    url_ = sandbox_.Line("wardline");
    ASSERT_EQ(Wl({"config", "--interactive=false", "--url=" + url_, "--user=" + sandbox_.user,
                  "--password=" + sandbox_.password})
                  .status,
              0);
  }

  ProcessResult Wl(std::vector<std::string> args) {
    args.insert(args.begin(), "wl");
    return home_.Run(args);
  }

  // The server's list of registered instances, as its JSON text.
  std::string Listed() {
    size_t hostEnd = url_.find('/', std::string("http://").size());
    httplib::Client client(url_.substr(0, hostEnd));
    client.set_basic_auth(sandbox_.user, sandbox_.password);
    auto answer = client.Get(url_.substr(hostEnd) + "api/v1/instances");
    return answer ? answer->body : "no answer";
  }

  Sandbox sandbox_;
  KorvelHome home_;
  std::string url_;
};

TEST_F(WlSandbox, AddThenRemoveAnInstance) {
  ProcessResult add =
      Wl({"sv-instances", "add", "edge-1", "--sv-url=http://sv.example/stavora/", "--sv-user=admin",
          "--sv-password=sv-secret", "--desc=Edge \"one\"", "--location=Lab 1"});
  ASSERT_EQ(add.status, 0) << add.out;
  EXPECT_EQ(add.out, "Wardline response: 201 Created\n");
  std::string listed = Listed();
  EXPECT_THAT(listed, HasSubstr("edge-1"));
  EXPECT_THAT(listed, HasSubstr("http://sv.example/stavora/"));
  // The list is looked at as JSON text, so the quotes of the description appear with their
  // backslashes.
  EXPECT_THAT(listed, HasSubstr("Edge \\\"one\\\""));
  EXPECT_THAT(listed, Not(HasSubstr("sv-secret")));

  // The URL and user differ from the first add; the name alone makes it a duplicate.
  ProcessResult again =
      Wl({"svi", "add", "edge-1", "--sv-url=http://sv/", "--sv-user=a", "--sv-password=p"});
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.out, testing::StartsWith("[Error:] 409 Conflict. "));

  ProcessResult remove = Wl({"svi", "remove", "edge-1", "--quiet=true"});
  ASSERT_EQ(remove.status, 0) << remove.out;
  EXPECT_EQ(remove.out, "Wardline response: 204 No Content\n");
  EXPECT_THAT(Listed(), Not(HasSubstr("edge-1")));

  ProcessResult gone = Wl({"svi", "remove", "edge-1", "--quiet=true"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_THAT(gone.out, testing::StartsWith("[Error:] 404 Not Found. "));
}

TEST_F(WlSandbox, RefusalsCarryTheServerMessages) {
  ProcessResult bad =
      Wl({"svi", "add", "bad name", "--sv-url=ftp://sv/", "--sv-user=a", "--sv-password=p"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.out, testing::StartsWith("[Error:] 400 Bad Request. "));
  EXPECT_THAT(bad.out, Not(HasSubstr("{")));  // the messages, not the raw body

  // The option replaces the stored password for this run only. Listed signs in with the sandbox's
  // own password, so it still works afterwards.
  ProcessResult denied = Wl({"svi", "remove", "x", "--quiet=true", "--password=wrong"});
  EXPECT_EQ(denied.status, 1);
  EXPECT_THAT(denied.out, testing::StartsWith("[Error:] 401 Unauthorized. "));
  EXPECT_THAT(Listed(), Not(HasSubstr("bad name")));
}

}  // namespace
}  // namespace korvel::testsupport
