// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/json_write.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <vector>

#include "base/json_read.h"
#include "../temp_dir.h"

namespace quarvel {
namespace {

// Each float is written with the fewest digits that read back to the same float. A whole number
// such as 4 gets a trailing ".0", while 1e20 stays in exponent form. NaN and both infinities
// become JSON null.
TEST(JsonWrite, FloatsTakeTheirShortestRoundTripText) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.85f, "0.85"},
      {4.0f, "4.0"},
      {0.0f, "0.0"},
      {-2.5f, "-2.5"},
      {1e20f, "1e+20"},
      {0.1f, "0.1"},
      {3.0f, "3.0"},
      {1.0f / 3.0f, "0.33333334"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_compact_json(json_f32(c.value)), c.text) << c.value;
    // null cannot be read back by strtof, so only finite values get the round-trip check.
    if (std::isfinite(c.value)) {
      // strtof runs under the default C locale here and must return the identical float, not just
      // a close one.
      EXPECT_EQ(std::strtof(c.text, nullptr), c.value);
    }
  }
}

// The window's toolkit adopts the user's locale, whose decimal point may be a comma:
// numbers must neither be written nor read through it.
TEST(JsonWrite, FloatsKeepTheirTextUnderALocaleWithADecimalComma) {
  const testing::TempDir locales;
  // localedef builds the locale into a temporary folder, and LOCPATH then points the C library at
  // it, so no locale needs to be installed. Where the build fails, the test is skipped.
  const std::string make = "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "cannot build the de_DE locale here";
  ::setenv("LOCPATH", locales.str().c_str(), 1);
  const bool set = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  const std::string written = to_compact_json(json_f32(0.85f));
  const auto read = json_read::read_text<float>("0.85");
  const auto parsed = json_read::read<float>(json_read::parse_json("0.85"));
  // The C locale is restored before any assertion runs. A failing ASSERT returns early, and it
  // must not leave the comma locale in place for later tests.
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
  ASSERT_TRUE(set);
  EXPECT_EQ(written, "0.85");
  EXPECT_EQ(read, 0.85f);
  EXPECT_EQ(parsed, 0.85f);
}

// Bytes are written as plain decimals with no spaces.
TEST(JsonWrite, ByteArraysAreDecimalWithoutSpaces) {
  EXPECT_EQ(byte_array_json(std::vector<std::uint8_t>{}), "[]");
  EXPECT_EQ(byte_array_json(std::vector<std::uint8_t>{137, 80, 78, 71, 0, 9, 10, 99, 100, 255}),
            "[137,80,78,71,0,9,10,99,100,255]");
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  // Parsing all 256 values back shows that each byte from 0 to 255 maps to its own number.
  auto parsed = nlohmann::json::parse(byte_array_json(all));
  ASSERT_EQ(parsed.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(parsed[i].get<int>(), i);
}

// Each byte that is not valid UTF-8 becomes U+FFFD; valid text, escapes and all, stays.
TEST(JsonWrite, InvalidUtf8IsReplacedAndTheRestKept) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  const Case cases[] = {
      {"bad \xff\xfe byte", "\"bad \xEF\xBF\xBD\xEF\xBF\xBD byte\""},
      {"cut \xC3", "\"cut \xEF\xBF\xBD\""},
      {"caf\xC3\xA9 \"q\" \\ \n", "\"caf\xC3\xA9 \\\"q\\\" \\\\ \\n\""},
  };
  // Each result must also parse as a JSON string. In the second case the cut-off lead byte \xC3
  // becomes a single U+FFFD.
  for (const Case& c : cases) {
    const std::string json = json_string_text(c.text);
    EXPECT_EQ(json, c.json);
    EXPECT_TRUE(nlohmann::json::parse(json).is_string()) << json;
  }
}

// OrderedJson keeps insertion order, so "b" prints before "a". An empty object prints as {} on one
// line, not across two.
TEST(JsonWrite, PrettyLayoutUsesTwoSpaces) {
  OrderedJson j = OrderedJson::object();
  j["b"] = 1;
  j["a"] = OrderedJson::array({1, 2});
  j["e"] = OrderedJson::object();
  EXPECT_EQ(to_pretty_json(j), "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    2\n  ],\n  \"e\": {}\n}");
}

}  // namespace
}  // namespace quarvel
