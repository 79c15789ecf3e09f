#include "utils/cliutils/jsonindent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/cliutils/text.hpp"

namespace korvel::cliutils {
namespace {

// Streams text through an IndentStream in pieces of size bytes and gives
// what came out.
std::string Streamed(const std::string& text, size_t size, size_t hold) {
  std::string out;
  IndentStream stream(
      [&out](std::string_view part) {
        out.append(part);
        return true;
      },
      hold);
  for (size_t at = 0; at < text.size(); at += size) {
    EXPECT_TRUE(stream.Write(std::string_view(text).substr(at, size)));
  }
  EXPECT_TRUE(stream.Finish());
  return out;
}

std::string WithoutBlanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') out.push_back(c);
  return out;
}

// A long list of records, like the answer to a listing.
std::string Records(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ",";
    text += R"({"name":"pkg)" + std::to_string(i) +
            R"(","labels":["a","b\"c"],"n":-0.5e3,"empty":{},"ok":true})";
  }
  return text + "] \n";
}

TEST(IndentStream, ValidJsonInAnyPiecesIsShownAsIndentJsonShowsIt) {
  const std::vector<std::string> texts = {
      R"({"a":1,"b":[true,null,"x,y:{z}"],"c":{},"d":[]})",
      " \n[ { \"k\" : \"a\\\"b\\u00e9\\\\\" , \"n\" : 1.50e3 } ]\n\t",
      "12345678901234567890123",
      "-0 ",
      "\"top \\\" level\"",
      std::string(128, '[') + "1" + std::string(128, ']'),
      std::string(129, '[') + std::string(129, ']'),  // the deepest one holds nothing
      Records(3000),
  };
  for (const std::string& text : texts) {
    const std::string want = IndentJson(text);
    for (size_t size : {size_t{1}, size_t{7}, size_t{4096}, text.size()}) {
      // Held whole, and re-laid while it streams.
      EXPECT_EQ(Streamed(text, size, IndentStream::kHold), want) << text.substr(0, 80);
      EXPECT_EQ(Streamed(text, size, 0), want) << text.substr(0, 80) << " in pieces of " << size;
    }
  }
}

TEST(IndentStream, TextThatIsNotJsonWithinTheHoldIsShownAsItCame) {
  const std::vector<std::string> texts = {
      "{\"a\":", "<html>oops</html>",       "{} x",
      "",        std::string("[1]\0[2", 6), std::string(1000, '[') + std::string(1000, ']'),
      "[1}"};
  for (const std::string& text : texts) EXPECT_EQ(Streamed(text, 3, 1 << 16), text) << text;
}

TEST(IndentStream, PastTheHoldWhatStopsBeingJsonGoesOnAsItCameWithNoByteLost) {
  struct Case {
    std::string name;
    std::string text;
    std::string tail;  // what must close the output as it came
  };
  const std::string records = Records(200);
  const std::string body = records.substr(0, records.size() - 3);  // without "] \n"
  const std::string deep = std::string(130, '[') + "1" + std::string(130, ']');
  const std::string longText(IndentStream::kMaxToken + 100000, 'x');
  const Case cases[] = {
      {"broken", body + ",{\"a\" 1} ]  tail", "\"a\" 1} ]  tail"},
      {"cut short", body + ",{\"na", ",\n  {\"na"},
      // The container at level 129 (the outer list is level 1) holds something.
      {"too deep", body + "," + deep + "]", "[[1" + std::string(130, ']') + "]"},
      {"long token", body + ",\"" + longText + "\"]", longText + "\"]"},
  };
  for (const Case& c : cases) {
    const std::string out = Streamed(c.text, 1000, 1000);
    EXPECT_EQ(WithoutBlanks(out), WithoutBlanks(c.text)) << c.name;
    EXPECT_TRUE(out.starts_with("[\n  {\n    \"name\": \"pkg0\",")) << c.name;
    ASSERT_GE(out.size(), c.tail.size()) << c.name;
    EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail) << c.name;
  }
}

TEST(IndentStream, AnAnswerCutShortShowsOnlyWhatStreamedAlready) {
  std::string out;
  auto collect = [&out](std::string_view part) {
    out.append(part);
    return true;
  };
  {
    IndentStream held(collect, 1 << 16);
    EXPECT_TRUE(held.Write("[1,2"));
  }
  EXPECT_EQ(out, "");
  const std::string records = Records(100);
  {
    IndentStream streaming(collect, 100);
    EXPECT_TRUE(streaming.Write(records.substr(0, 2000)));
  }
  EXPECT_EQ(WithoutBlanks(out), WithoutBlanks(records.substr(0, 2000)));
}

TEST(IndentStream, OutputThatIsGoneStopsTheInput) {
  IndentStream stream([](std::string_view) { return false; }, 0);
  const std::string records = Records(100);
  bool refused = false;
  // The reader stops at its first hand-on; the queue then refuses.
  for (int i = 0; i < 10000 && !refused; ++i) refused = !stream.Write(records);
  EXPECT_TRUE(refused);
  EXPECT_FALSE(stream.Finish());
}

}  // namespace
}  // namespace korvel::cliutils
