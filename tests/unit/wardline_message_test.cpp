/*
 * Pins how an error body becomes display text: a JSON errors list is flattened into its messages
 * and details, and a body of another shape comes back as text, with control characters escaped and
 * long input cut.
 */
#include <gtest/gtest.h>

#include "wardline/utils/wardlinehttp.hpp"

namespace korvel::wardline::utils {
namespace {

TEST(ReadWardlineHttpMessage, MessagesAndDetailsInOrderElseTheBody) {
  struct Case {
    std::string body, want;
  };
  // Details follow their message after a space, and a comma joins the entries. An entry whose
  // message is empty or absent is dropped with its details, so "x" is missing from the third
  // result.
  const Case cases[] = {
      {R"({"errors":[{"message":"Bad name","details":["a","b"]},{"message":"Exists"}]})",
       "Bad name a b, Exists"},
      {R"({"Errors":[{"Message":"m","TYPE":"t","Details":["d"]}],"other":[]})", "m d"},
      {R"({"errors":[{"message":""},{"details":["x"]},{"message":"kept"}]})", "kept"},
      {R"({"errors":[{"message":"é ünïcode"}]})", "é ünïcode"},
      // No usable message: the body itself.
      {R"({"errors":[{"message":""}]})", R"({"errors":[{"message":""}]})"},
      {R"({"message":"not in a list"})", R"({"message":"not in a list"})"},
      // Not the shape of an error answer: the body itself.
      {R"({"errors":{"message":"m"}})", R"({"errors":{"message":"m"}})"},
      {R"({"errors":[{"message":7}]})", R"({"errors":[{"message":7}]})"},
      {R"({"errors":[{"message":"m","details":[1]}]})",
       R"({"errors":[{"message":"m","details":[1]}]})"},
      {R"({"errors":["m"]})", R"({"errors":["m"]})"},
      {R"([{"message":"m"}])", R"([{"message":"m"}])"},
      {"plain text\r\n", "plain text"},
      {"", ""},
      {"{\"errors\": [", "{\"errors\": ["},
      {"tab\tand \x1b[31m", "tab\\x09and \\x1B[31m"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadWardlineHttpMessage(c.body), c.want) << c.body;
  }
  const std::string huge(100000, 'z');
  std::string shown = ReadWardlineHttpMessage(huge);
  EXPECT_LT(shown.size(), 1100u);
  // EXPECT_LT lets the test go on and accepts an empty result. With fewer than three bytes, size()
  // - 3 would wrap and substr would throw.
  EXPECT_EQ(shown.substr(shown.size() - 3), "...");
}

}  // namespace
}  // namespace korvel::wardline::utils
