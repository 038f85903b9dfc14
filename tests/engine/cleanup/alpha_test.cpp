// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cleanup/alpha.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

// Settings are {low_cutoff, high_min, high_max}, as the failure message prints them; the cases
// show alpha below low_cutoff becomes 0, otherwise alpha within [high_min, high_max] becomes 255,
// and anything else is kept.
TEST(AlphaCutoffs, FirstMatchingRuleWins) {
  struct Case {
    AlphaSettings settings;
    std::uint8_t in, out;
  };
  // With {200, 200, 255}: 199 is under the cutoff and becomes 0, while 200 meets high_min and
  // becomes 255.
  const Case cases[] = {
      {{200, 200, 255}, 199, 0},
      {{200, 200, 255}, 200, 255},
      {{200, 200, 255}, 0, 0},
      {{200, 200, 255}, 255, 255},
      {{0, 250, 255}, 220, 220},
      {{0, 250, 255}, 250, 255},
      {{0, 255, 255}, 0, 0},
      {{0, 255, 255}, 254, 254},
      {{0, 255, 255}, 255, 255},
      // high_min above high_max raises nothing.
      {{10, 200, 100}, 150, 150},
      {{10, 200, 100}, 9, 0},
      // low_cutoff above high_min: the clearing rule is tested first.
      {{100, 50, 255}, 60, 0},
      {{100, 50, 255}, 100, 255},
      // Bounds included on both sides of the raising range.
      {{0, 10, 20}, 10, 255},
      {{0, 10, 20}, 20, 255},
      {{0, 10, 20}, 21, 21},
  };
  for (const Case& c : cases) {
    RgbaImage image(1, 1);
    // Distinct colour channels catch any rule that touches more than alpha.
    image.set(0, 0, {11, 22, 33, c.in});
    apply_alpha_cutoffs(image, c.settings);
    EXPECT_EQ(image.get(0, 0), (Rgba{11, 22, 33, c.out}))
        << int(c.settings.low_cutoff) << "/" << int(c.settings.high_min) << "/" << int(c.settings.high_max) << " alpha "
        << int(c.in);
  }
}

TEST(AlphaCutoffs, AppliesToEveryPixelOfAnImage) {
  RgbaImage image(16, 16);
  // Pixel i sits at (i % 16, i / 16) and has alpha i, so all 256 alpha values are covered once.
  for (std::uint32_t i = 0; i < 256; ++i) image.set(i % 16, i / 16, {1, 2, 3, std::uint8_t(i)});
  apply_alpha_cutoffs(image, {200, 200, 255});
  for (std::uint32_t i = 0; i < 256; ++i)
    ASSERT_EQ(image.get(i % 16, i / 16), (Rgba{1, 2, 3, std::uint8_t(i < 200 ? 0 : 255)})) << i;
}

}  // namespace
}  // namespace quarvel
