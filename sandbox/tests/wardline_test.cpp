// Round trips against the running sandbox: the Wardline side.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/sandbox_process.hpp"

using Json = nlohmann::json;

namespace {

// The steps share one sandbox and build on each other: the instance "main" added first is the one
// the duplicate, the listing and the removal refer to.
TEST(WardlineTest, AddListRemoveAndErrorBodies) {
  sandboxtest::TempDir dir;
  sandboxtest::SandboxProcess sandbox(dir.Path() / "data");
  ASSERT_TRUE(sandbox.Running());
  auto c = sandbox.Client();
  const std::string base = sandbox.Prefix("wardline") + "api/v1/instances";

  // The body the client sends: compact, members left out when empty.
  auto r =
      c->Post(base.c_str(),
              R"({"name":"main","url":"http://stavora.local/","username":"admin","password":"pw"})",
              "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 201);

  // Only the name is the same as before; address, user and password differ, so the conflict must
  // come from the name alone.
  auto dup =
      c->Post(base.c_str(), R"({"name":"main","url":"http://x/","username":"a","password":"b"})",
              "application/json");
  EXPECT_EQ(dup->status, 409);
  Json err = Json::parse(dup->body);
  ASSERT_TRUE(err["errors"].is_array());
  EXPECT_FALSE(err["errors"][0]["message"].get<std::string>().empty());
  EXPECT_EQ(err["errors"][0]["details"], Json::array({"main"}));

  struct Case {
    std::string body;
    std::string detail;  // expected first detail, if any
  };
  // The first two bodies each leave out one member and expect its name as the first detail; the
  // other three are checked for status and type only.
  for (const auto& bad :
       std::vector<Case>{{R"({"name":"x","url":"http://x/"})", "username"},
                         {R"({"url":"http://x/","username":"a","password":"b"})", "name"},
                         {"not json", ""},
                         {R"({"name":"a b","url":"http://x/","username":"a","password":"b"})", ""},
                         {R"({"name":"x","url":"ftp://x/","username":"a","password":"b"})", ""}}) {
    auto e = c->Post(base.c_str(), bad.body, "application/json");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, 400) << bad.body;
    // Parsing without exceptions turns an answer that is not JSON into a failed assertion that
    // shows the body.
    Json body = Json::parse(e->body, nullptr, false);
    ASSERT_FALSE(body.is_discarded()) << e->body;
    EXPECT_EQ(body["errors"][0]["type"], "BAD_REQUEST") << e->body;
    if (!bad.detail.empty()) {
      EXPECT_EQ(body["errors"][0]["details"][0], bad.detail);
    }
  }

  auto list = c->Get(base.c_str());
  Json instances = Json::parse(list->body);
  // One entry also proves that neither the duplicate nor a rejected body was registered.
  ASSERT_EQ(instances.size(), 1u);
  EXPECT_EQ(instances[0]["name"], "main");
  EXPECT_FALSE(instances[0].contains("password")) << "the registered password is never given back";
  // Searches the raw text, so the password would be found under any member name.
  EXPECT_EQ(list->body.find("\"pw\""), std::string::npos);

  EXPECT_EQ(c->Delete((base + "/main").c_str())->status, 204);
  // Removing the same name again shows that the first removal took effect.
  auto gone = c->Delete((base + "/main").c_str());
  EXPECT_EQ(gone->status, 404);
  EXPECT_EQ(Json::parse(gone->body)["errors"][0]["type"], "NOT_FOUND");
}

}  // namespace
