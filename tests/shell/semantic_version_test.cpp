// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "shell/semantic_version.h"

namespace quarvel::shell {
namespace {

// Gives the sign of the precedence comparison of two version texts. When either text fails to
// parse, it records a test failure and returns 99, so the caller's less-than, greater-than or
// equal check also fails.
int precedence(const char* a, const char* b) {
  auto va = parse_semantic_version(a), vb = parse_semantic_version(b);
  EXPECT_TRUE(va && vb) << a << " " << b;
  return va && vb ? compare_precedence(*va, *vb) : 99;
}

TEST(SemanticVersion, OrdersByPrecedence) {
  // Each is older than the next.
  const char* ascending[] = {"0.9.9",        "1.0.0-0",       "1.0.0-2",          "1.0.0-10",
                             "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                             "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                             "1.0.1",        "1.2.0",         "1.10.0",           "2.0.0"};
  // Each adjacent pair of the 16 entries is checked in both directions, which makes 15 pairs. This
  // proves the comparison is antisymmetric as well as ordered.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_LT(precedence(ascending[i], ascending[i + 1]), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(precedence(ascending[i + 1], ascending[i]), 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata plays no part; numeric identifiers compare as numbers of any length.
  EXPECT_EQ(precedence("1.4.0+build.7", "1.4.0"), 0);
  EXPECT_EQ(precedence("1.4.0-rc.1+a", "1.4.0-rc.1+b"), 0);
  // These 20-digit identifiers are larger than 18446744073709551615, so the comparison cannot
  // depend on converting them to 64-bit integers.
  EXPECT_LT(precedence("1.0.0-99999999999999999998", "1.0.0-99999999999999999999"), 0);
}

TEST(SemanticVersion, RefusesWhatIsNoVersion) {
  auto v = parse_semantic_version("1.4.0-rc.1+build.5");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->minor, 4u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1"}));
  // Refused texts include leading zeros ("01.3.0", "1.3.0-01"), empty identifiers or parts, a
  // trailing space and a major number too large for the parser.
  for (const char* bad : {"", "1.3", "1.3.0.1", "v1.3.0", "01.3.0", "1.3.x", "1..0", "1.3.0-", "1.3.0-01", "1.3.0-a..b",
                          "1.3.0+", "1.3.0-a_b", "1.3.0 ", "-1.3.0", "99999999999.0.0"})
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  EXPECT_EQ(parse_decimal("1420"), 1420u);
  // A sign is not a digit, so parse_decimal refuses "+5" even though it reads "1420".
  EXPECT_FALSE(parse_decimal("+5"));
}

}  // namespace
}  // namespace quarvel::shell
