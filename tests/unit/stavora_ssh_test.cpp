#include <gtest/gtest.h>

#include "stavora/utils/ssh.hpp"

namespace korvel::stavora::utils {
namespace {

TEST(ParseSshUrl, PortFormHostOnlyFormAndOthers) {
  struct Case {
    std::string url;
    std::string protocol;
    std::string host;
    int port;
  };
  const Case cases[] = {
      {"ssh://host:1339/", "ssh", "host", 1339},
      {"ssh://127.0.0.1:22022/", "ssh", "127.0.0.1", 22022},
      {"ssh://host/", "ssh", "host/", 80},
      // A one-digit port does not match the port form.
      {"ssh://host:7/", "ssh", "host:7/", 80},
      {"ssh://host:1339", "ssh", "host:1339", 80},
      {"no-scheme", "", "", 0},
  };
  for (const Case& c : cases) {
    Result<SshAddress> a = ParseSshUrl(c.url);
    ASSERT_TRUE(a) << c.url;
    EXPECT_EQ(a->protocol, c.protocol) << c.url;
    EXPECT_EQ(a->host, c.host) << c.url;
    EXPECT_EQ(a->port, c.port) << c.url;
  }
  Result<SshAddress> bad = ParseSshUrl("ssh://host:12x/");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "URL: ssh://host:12x/ is invalid. Expecting ssh://<host>:<port> or http(s)://...");
  // A password in the address is not repeated in the message.
  Result<SshAddress> withPassword = ParseSshUrl("ssh://u:s3cret@host:12x/");
  ASSERT_FALSE(withPassword);
  EXPECT_EQ(withPassword.error().message,
            "URL: ssh://host:12x/ is invalid. Expecting ssh://<host>:<port> or http(s)://...");
}

TEST(ParseSshAuthResult, MembersWithoutRegardToCase) {
  Result<SshAuthResult> r =
      ParseSshAuthResult(R"({"HREF": "http://127.0.0.1:1/sv", "Headers": {"X-Token": "t"}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Href, "http://127.0.0.1:1/sv");
  EXPECT_EQ(r->Headers.at("X-Token"), "t");
  for (const char* bad : {"", "oops secret-token", R"({"href": 1})", R"({"headers": []})",
                          R"({"headers": {"a": 1}})", "[]"}) {
    Result<SshAuthResult> failed = ParseSshAuthResult(bad);
    ASSERT_FALSE(failed) << bad;
    EXPECT_EQ(failed.error().message.find("secret-token"), std::string::npos);
  }
}

}  // namespace
}  // namespace korvel::stavora::utils
