#include "utils/cliutils/text.hpp"

#include <gtest/gtest.h>

#include "support/scoped.hpp"
#include "utils/ioutils/fileutils.hpp"

namespace korvel::cliutils {
namespace {

using korvel::testsupport::ScopedEnv;

TEST(StringToBool, AcceptedFormsDefaultForEmptyAndFailureOtherwise) {
  struct Case {
    std::string text;
    bool defaultValue;
    bool ok;
    bool want;
  };
  const Case cases[] = {
      {"1", false, true, true},     {"t", false, true, true},      {"T", false, true, true},
      {"TRUE", false, true, true},  {"true", false, true, true},   {"True", false, true, true},
      {"0", true, true, false},     {"f", true, true, false},      {"F", true, true, false},
      {"FALSE", true, true, false}, {"false", true, true, false},  {"False", true, true, false},
      {"", true, true, true},       {"", false, true, false},      {"yes", true, false, false},
      {"tRUE", true, false, false}, {" true", true, false, false}, {"2", true, false, false},
  };
  for (const Case& c : cases) {
    auto got = StringToBool(c.text, c.defaultValue);
    ASSERT_EQ(got.has_value(), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << "'" << c.text << "'";
    }
  }
}

TEST(GetBoolEnvValue, UnsetEmptyParsedAndUnparsableValues) {
  const std::string name = "KORVEL_TEST_BOOL_VARIABLE";
  {
    ScopedEnv unset(name, std::nullopt);
    EXPECT_TRUE(*GetBoolEnvValue(name, true));
  }
  {
    ScopedEnv empty(name, "");
    EXPECT_FALSE(*GetBoolEnvValue(name, false));
  }
  {
    ScopedEnv zero(name, "0");
    EXPECT_FALSE(*GetBoolEnvValue(name, true));
  }
  ScopedEnv yes(name, "yes");
  ::testing::internal::CaptureStdout();
  auto got = GetBoolEnvValue(name, true);
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(got.has_value());
  // The variable's line first, then the parse failure's line.
  EXPECT_EQ(out, "[Error:] can't parse environment variable " + name + "\n[Error:] " +
                     got.error().message + "\n");
  EXPECT_NE(got.error().message.find("yes"), std::string::npos);
}

TEST(GetBoolFlagValue, GivenOptionParsedOtherTextFalseAbsentDefault) {
  std::vector<cli::Flag> flags{cli::StringFlag{"recursive", "", "true"}};
  auto context = [&](std::vector<std::pair<std::string, std::string>> given) {
    return cli::Context({}, flags, std::move(given));
  };
  EXPECT_TRUE(GetBoolFlagValue(context({}), "recursive", true));
  EXPECT_FALSE(GetBoolFlagValue(context({}), "recursive", false));
  EXPECT_FALSE(GetBoolFlagValue(context({{"recursive", "false"}}), "recursive", true));
  EXPECT_FALSE(GetBoolFlagValue(context({{"recursive", "no"}}), "recursive", true));
  EXPECT_TRUE(GetBoolFlagValue(context({{"recursive", "T"}}), "recursive", false));
}

TEST(IndentJson, TwoSpacesCompactEmptiesLiteralTextKeptInvalidUnchanged) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {R"({"a":1,"b":[true,null,"x,y:{z}"],"c":{},"d":[]})",
       "{\n  \"a\": 1,\n  \"b\": [\n    true,\n    null,\n    \"x,y:{z}\"\n  ],\n  \"c\": {},\n  "
       "\"d\": []\n}"},
      {" \n[ { \"k\" : \"a\\\"b\\u00e9\" , \"n\" : 1.50e3 } ]\n",
       "[\n  {\n    \"k\": \"a\\\"b\\u00e9\",\n    \"n\": 1.50e3\n  }\n]\n"},
      {"12345678901234567890123", "12345678901234567890123"},
      {"{\"a\":", "{\"a\":"},
      {"not json", "not json"},
      {"", ""},
      {"{} x", "{} x"},
      {std::string("[1]\0[2", 6), std::string("[1]\0[2", 6)},  // a NUL byte ends no JSON text
  };
  for (const Case& c : cases) EXPECT_EQ(IndentJson(c.in), c.want) << c.in;
}

TEST(IndentJson, DeepNestingIsKeptAsItCame) {
  // Indenting grows with the square of the depth: a million levels would
  // ask for terabytes.
  const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
  EXPECT_EQ(IndentJson(deep), deep);
  const std::string shallow = std::string(128, '[') + "1" + std::string(128, ']');
  EXPECT_NE(IndentJson(shallow), shallow);
}

TEST(BuildListString, SplitsAtEveryCommaAndEscapesPieces) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"a,b,c", R"(["a","b","c"])"},
      {"MIT", R"(["MIT"])"},
      {"", ""},
      {" a , b", R"([" a "," b"])"},
      {"a,,", R"(["a","",""])"},
      {"q\"x,b\\s", R"(["q\"x","b\\s"])"},
      {"line\nnext", R"(["line\nnext"])"},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildListString(c.in), c.want) << c.in;
}

TEST(MapToJson, TypedValuesInOrderEmptySkippedAndEscaped) {
  EXPECT_EQ(MapToJson({{"labels", JsonValue::List("a,b")}, {"desc", JsonValue::Text("x")}}),
            R"({"labels": ["a","b"],"desc": "x"})");
  // Text that looks like a list stays a string.
  EXPECT_EQ(MapToJson({{"desc", JsonValue::Text("[draft]")},
                       {"empty", JsonValue::Text("")},
                       {"list", JsonValue::List("")},
                       {"licenses", JsonValue::List("MIT")}}),
            R"({"desc": "[draft]","licenses": ["MIT"]})");
  EXPECT_EQ(MapToJson({{"desc", JsonValue::Text("say \"hi\"\\\t\x01")}}),
            R"({"desc": "say \"hi\"\\\t\u0001"})");
  EXPECT_EQ(MapToJson({{"a", JsonValue::Text("")}, {"b", JsonValue::List("")}}), "");
  EXPECT_EQ(MapToJson({}), "");
  // Non-ASCII and HTML characters are written as they are.
  EXPECT_EQ(MapToJson({{"n", JsonValue::Text("é<&>")}}), "{\"n\": \"é<&>\"}");
}

TEST(HtmlSafeJson, EscapesHtmlCharactersAndLineSeparatorsOnlyWhenAsked) {
  const std::string encoded = "{\"a\": \"<b>&\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA\"}";
  EXPECT_EQ(HtmlSafeJson(encoded, false),
            "{\"a\": \"\\u003cb\\u003e\\u0026\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA\"}");
  EXPECT_EQ(HtmlSafeJson(encoded, true),
            "{\"a\": \"\\u003cb\\u003e\\u0026\\u2028\\u2029\xE2\x80\xAA\"}");
  EXPECT_EQ(HtmlSafeJson("\xE2\x80", true), "\xE2\x80");
}

TEST(TextHelpers, StripMergeAndCount) {
  EXPECT_EQ(StripChars("a-b_c-d", "-_"), "abcd");
  EXPECT_EQ(StripChars("abc", ""), "abc");
  std::map<std::string, std::string> destination{{"a", "1"}, {"b", "2"}};
  MergeMaps({{"b", "20"}, {"c", "30"}}, destination);
  EXPECT_EQ(destination,
            (std::map<std::string, std::string>{{"a", "1"}, {"b", "20"}, {"c", "30"}}));
  EXPECT_EQ(SumTrueValues({true, false, true, true}), 3);
  EXPECT_EQ(SumTrueValues({}), 0);
}

TEST(ReplaceTildeWithUserHome, HomeReplacesTheFirstCharacterUserDatabaseWithoutHome) {
  ScopedEnv home("HOME", "/home/u");
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"~/keys/id", "/home/u/keys/id"},
      {"~", "~"},
      {"~bob/x", "/home/ubob/x"},
      {"/abs", "/abs"},
      {"a~/b", "a~/b"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceTildeWithUserHome(c.in), c.want) << c.in;
  // Without HOME, "~" is the user database's home, never the empty text
  // that would turn "~/keys/id" into "/keys/id".
  ScopedEnv unset("HOME", std::nullopt);
  const std::string fromDatabase = ioutils::GetHomeDir();
  ASSERT_FALSE(fromDatabase.empty());
  EXPECT_EQ(ReplaceTildeWithUserHome("~/keys/id"), fromDatabase + "/keys/id");
}

TEST(ServerText, EscapesEveryControlAndInvalidByteKeepsUtf8AndCuts) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain ü 日本", "plain ü 日本"},
      {"a\x1b[2Jb\x07", "a\\x1B[2Jb\\x07"},
      {"del\x7f", "del\\x7F"},
      // C1 as UTF-8, and the one-byte introducer a terminal may take raw.
      {"\xc2\x9b"
       "31m",
       "\\xC2\\x9B31m"},
      {"\x9b"
       "31m",
       "\\x9B31m"},
      // Invalid UTF-8: a Latin-1 byte, an overlong "/", a surrogate, a cut sequence.
      {"caf\xe9", "caf\\xE9"},
      {"\xc0\xaf", "\\xC0\\xAF"},
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"x\xe6\x97", "x\\xE6\\x97"},
      {"line\nnext", "line\\x0Anext"},
  };
  for (const Case& c : cases) EXPECT_EQ(ServerText(c.in), c.want) << c.in;
  EXPECT_EQ(ServerText("a\nb\r", LineBreaks::kKept), "a\nb\\x0D");

  // A long text is cut after the limit, never inside a character.
  std::string many = "a";
  for (int i = 0; i < 1000; ++i) many += "é";
  const std::string cut = ServerText(many);
  EXPECT_EQ(cut.substr(0, kMaxServerTextBytes + 1), many.substr(0, kMaxServerTextBytes + 1));
  EXPECT_EQ(cut.substr(kMaxServerTextBytes + 1), "... (2001 bytes in all)");
  EXPECT_EQ(ServerText(std::string(kMaxServerTextBytes, 'x')),
            std::string(kMaxServerTextBytes, 'x'));
}

TEST(IsValidUtf8, AcceptsUtf8RefusesOtherBytes) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("café 日本 \xf0\x9f\x98\x80"));
  for (const std::string bad :
       {"caf\xe9", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe6\x97"})
    EXPECT_FALSE(IsValidUtf8(bad)) << bad;
}

}  // namespace
}  // namespace korvel::cliutils
