// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/utf8.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

// Each case gives a string, whether it is well-formed, and its lossy form; in these cases every
// byte of a rejected sequence becomes one replacement character, so the two-byte overlong NUL
// gives two and the four bytes past U+10FFFF give four.
TEST(Utf8, OnlyWellFormedSequencesPassAndTheOthersBecomeReplacementCharacters) {
  // The UTF-8 encoding of U+FFFD, the replacement character.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    bool valid;
    std::string lossy;
  };
  const Case cases[] = {
      {"", true, ""},
      {"plain ASCII", true, "plain ASCII"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA8", true, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA8"},
      {"\xC0\x80", false, r + r},                        // overlong NUL
      {"a\xED\xA0\x80z", false, "a" + r + r + r + "z"},  // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},        // past U+10FFFF
      {"\xE2\x82", false, r + r},                        // cut short
      {"\xFF", false, r},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
    EXPECT_EQ(lossy_utf8(c.text), c.lossy) << c.text;
  }
}

}  // namespace
}  // namespace quarvel
