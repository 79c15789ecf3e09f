/*
 * Table-driven checks of two URL string helpers: one percent-encodes text for use as a single path
 * segment, the other extracts a lower-cased scheme.
 */
#include <gtest/gtest.h>

#include "platform/http/request.hpp"

namespace korvel::http {
namespace {

TEST(EscapePathSegment, KeepsSegmentCharactersEscapesTheRest) {
  struct Case {
    std::string in, want;
  };
  // A slash becomes %2F, so "a/../b" stays one segment. Non-ASCII text is escaped byte by byte:
  // the two bytes C3 A9 give "%C3%A9".
  const Case cases[] = {
      {"inst-1_a.b~", "inst-1_a.b~"}, {"a:b@c!$&'()*+,;=", "a:b@c!$&'()*+,%3B="},
      {"a/../b", "a%2F..%2Fb"},       {"q?x#y", "q%3Fx%23y"},
      {"100% sure", "100%25%20sure"}, {"tab\there\n", "tab%09here%0A"},
      {"\xc3\xa9", "%C3%A9"},         {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapePathSegment(c.in), c.want) << c.in;
}

TEST(UrlScheme, LowerCasedSchemeOrEmpty) {
  struct Case {
    std::string in, want;
  };
  // No "//" is needed after the colon, so "localhost:8080" yields "localhost". A slash before the
  // colon or a leading digit yields empty.
  const Case cases[] = {
      {"http://h/", "http"},
      {"HTTPS://h/", "https"},
      {"svn+ssh://h", "svn+ssh"},
      {"ftp:x", "ftp"},
      {"wardline.example/", ""},
      {"//h/path", ""},
      {"1http://h", ""},
      {"", ""},
      {"h/a:b", ""},
      {"localhost:8080", "localhost"},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlScheme(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace korvel::http
