// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cleanup/lab_color.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

// Reference Lab values for white, pure red, pure blue and mid grey, each channel checked within
// 2e-3. White lands on L 100, and both white and grey land on a = b = 0.
TEST(LabColor, KnownColoursConvertToTheirLabValues) {
  struct Case {
    Rgb rgb;
    Lab lab;
  };
  const Case cases[] = {
      {{255, 255, 255}, {100.0f, 0.0f, 0.0f}},
      {{255, 0, 0}, {53.2408f, 80.0925f, 67.2032f}},
      {{0, 0, 255}, {32.2970f, 79.1875f, -107.8602f}},
      {{128, 128, 128}, {53.5850f, 0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    const Lab lab = srgb_to_lab(c.rgb[0], c.rgb[1], c.rgb[2]);
    EXPECT_NEAR(lab.l, c.lab.l, 2e-3) << int(c.rgb[0]) << "," << int(c.rgb[1]) << "," << int(c.rgb[2]);
    EXPECT_NEAR(lab.a, c.lab.a, 2e-3);
    EXPECT_NEAR(lab.b, c.lab.b, 2e-3);
  }
  // 116·f(0) − 16 is a hair below zero in single precision; L is raised to 0.
  EXPECT_EQ(srgb_to_lab(0, 0, 0).l, 0.0f);
}

TEST(LabColor, EveryColourSurvivesTheRoundTrip) {
  // Steps of 3 from 0 reach 255 exactly, giving 86 values per channel and 636056 colours with both
  // endpoints included. Each colour must come back as the same bytes.
  for (int r = 0; r < 256; r += 3)
    for (int g = 0; g < 256; g += 3)
      for (int b = 0; b < 256; b += 3) {
        const Rgb back = lab_to_srgb(srgb_to_lab(r, g, b));
        ASSERT_EQ(back, (Rgb{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)})) << r << "," << g << "," << b;
      }
}

TEST(LabColor, OutOfGamutLabIsClampedToBytes) {
  // Lab values outside the sRGB gamut clamp each channel to 0..255 rather than wrapping. Here
  // green bottoms out at 0, L 150 gives white and negative L gives black.
  EXPECT_EQ(lab_to_srgb({100.0f, 200.0f, -200.0f})[1], 0);
  EXPECT_EQ(lab_to_srgb({150.0f, 0.0f, 0.0f}), (Rgb{255, 255, 255}));
  EXPECT_EQ(lab_to_srgb({-50.0f, 0.0f, 0.0f}), (Rgb{0, 0, 0}));
}

}  // namespace
}  // namespace quarvel
