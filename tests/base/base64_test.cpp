// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace quarvel {
namespace {

TEST(Base64, OnlyStandardPaddedTextDecodesAndItsSizeIsKnownBeforehand) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;  // none: refused
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/8A", std::string("\xfb\xff\x00", 3)},
      {"Zm9", std::nullopt},       // not whole groups
      {"Zg", std::nullopt},        // padding left out
      {"Zm9v\n", std::nullopt},    // a line break
      {"Zg==Zg==", std::nullopt},  // padding inside
      {"====", std::nullopt},
      {"Zh==", std::nullopt},  // bits left over that a writer leaves at zero
      {"Zm9-", std::nullopt},  // the URL alphabet
      {"Zm9v YmFy", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_base64(c.text, 100);
    ASSERT_EQ(decoded.has_value(), c.bytes.has_value());
    if (!decoded) continue;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes);
    EXPECT_EQ(base64_decoded_size(c.text), c.bytes->size());
  }
}

TEST(Base64, TextThatWouldDecodeToMoreThanTheCapIsRefused) {
  EXPECT_TRUE(decode_base64("Zm9vYmFy", 6));
  EXPECT_FALSE(decode_base64("Zm9vYmFy", 5));
  EXPECT_TRUE(decode_base64("Zm8=", 2));
  EXPECT_FALSE(decode_base64("Zm8=", 1));
  EXPECT_EQ(base64_decoded_size("="), 0u);
}

}  // namespace
}  // namespace quarvel
