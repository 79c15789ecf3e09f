#include "platform/base64/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvel::base64 {

TEST(Base64Encode, KnownVectorsWithEveryPadding) {
  struct Row {
    std::string data;
    const char* want;
  };
  const Row rows[] = {
      {"", ""},
      {"f", "Zg=="},   // one byte left over: two pad characters
      {"fo", "Zm8="},  // two bytes left over: one pad character
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"user:pass", "dXNlcjpwYXNz"},
      {std::string("\0\xff\xfe", 3), "AP/+"},  // NUL and high bytes, the last two letters
  };
  for (const Row& row : rows) EXPECT_EQ(Encode(row.data), row.want) << row.data;
}

TEST(Base64Encode, LongInputHasNoLineBreaks) {
  const std::string encoded = Encode(std::string(100, 'a'));
  EXPECT_EQ(encoded.size(), 136u);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  EXPECT_EQ(encoded.substr(132), "YQ==");
}

}  // namespace korvel::base64
