// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cleanup/background.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../scale_test_images.h"

namespace quarvel {
namespace {

using test_images::from_rows;

constexpr Rgba kGreen{10, 200, 10, 255};

TEST(DetectBackground, TooSmallOrClearBordersGiveTheEmptyResult) {
  const BackgroundDetectionResult empty{};
  RgbaImage opaque_row(5, 1), opaque_column(1, 5);
  for (RgbaImage* image : {&opaque_row, &opaque_column})
    for (std::uint32_t i = 0; i < 5; ++i) image->set(i % image->width, i / image->width, kGreen);
  EXPECT_EQ(detect_background(opaque_row), empty);
  EXPECT_EQ(detect_background(opaque_column), empty);
  EXPECT_EQ(detect_background(RgbaImage{}), empty);

  // A clear border around an opaque centre counts no pixel at all.
  RgbaImage framed = from_rows({"...", ".g.", "..."}, {{'.', {10, 200, 10, 0}}, {'g', kGreen}});
  EXPECT_EQ(detect_background(framed), empty);
  RgbaImage before = framed;
  remove_background(framed, {50});
  EXPECT_EQ(framed, before);
  remove_background(opaque_row, {50});
  EXPECT_EQ(opaque_row.get(2, 0), kGreen);
}

TEST(DetectBackground, ConfidenceIsTheShareNearTheDominantBorderColour) {
  const std::map<char, Rgba> palette = {
      {'g', kGreen},
      {'a', {200, 0, 0, 255}},
      {'b', {0, 0, 200, 255}},
      {'c', {200, 200, 200, 255}},
      {'d', {90, 90, 0, 255}},
      {'e', {0, 90, 90, 255}},
      {'f', {255, 128, 0, 255}},
      {'x', {19, 212, 10, 255}},  // 9, 12, 0 from green: distance exactly 15
      {'y', {19, 213, 10, 255}},  // 9, 13, 0: just beyond 15
      {'.', {10, 200, 10, 0}},    // clear pixels are not counted, whatever their colour
  };
  struct Case {
    std::vector<std::string> rows;
    bool has_background;
    float confidence;
    std::uint64_t edge_pixels;
  };
  const Case cases[] = {
      // Exactly half of the border near the dominant colour is a background.
      {{"ggga", "g..b", "gcde"}, true, 0.5f, 10},
      // 40 % green, the rest all different and far: no background, yet reported in full.
      {{"ggab", "g..c", "gdef"}, false, 0.4f, 10},
      {{"gx", "ga"}, true, 0.75f, 4},
      {{"gy", "ga"}, true, 0.5f, 4},
      {{"g.", ".."}, true, 1.0f, 1},
  };
  for (const Case& c : cases) {
    const BackgroundDetectionResult r = detect_background(from_rows(c.rows, palette));
    SCOPED_TRACE(c.rows[0]);
    EXPECT_EQ(r.has_background, c.has_background);
    EXPECT_EQ(r.confidence, c.confidence);
    EXPECT_EQ(r.edge_pixel_count, c.edge_pixels);
    if (c.has_background)
      EXPECT_EQ(r.background_color, (Rgb{10, 200, 10}));
    else
      EXPECT_FALSE(r.background_color.has_value());
  }
}

TEST(RemoveBackground, ClearsTheColourEverywhereAndEatsAOnePixelFringe) {
  const std::map<char, Rgba> palette = {
      {'B', kGreen},
      {'S', {200, 50, 50, 255}},  // sprite, far from green
      {'F', {10, 200, 25, 180}},  // 15 from green: beyond the tolerance, inside the fringe distance
      {'N', {10, 200, 13, 255}},  // 3 from green: within the tolerance
  };
  // (3,3) is a pocket of background inside the sprite. (2,2) and (4,2) sit next to
  // the fringe pixel (3,2) but not next to a cleared one, so they stay even though
  // (3,2) goes; (0,2) touches only the outside of the image, which is not clear.
  RgbaImage image = from_rows({"BBBBBBB", "SFSSSSB", "FSFFFSB", "SSSBSSN", "BSSSSSB", "BBBBBBB"}, palette);
  RgbaImage expected = image;
  const std::vector<std::string> cleared = {"XXXXXXX", ".X....X", "...X..X", "...X..X", "X.....X", "XXXXXXX"};
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x)
      if (cleared[y][x] == 'X') expected.at(x, y)[3] = 0;  // RGB is kept

  remove_background(image, {5});
  EXPECT_EQ(image, expected);
}

TEST(RemoveBackground, ToleranceBoundsTheColoursCleared) {
  // The centre is 1 from green and surrounded by sprite, so only the tolerance can clear it.
  const std::map<char, Rgba> palette = {{'B', kGreen}, {'S', {200, 50, 50, 255}}, {'C', {11, 200, 10, 255}}};
  struct Case {
    std::uint8_t tolerance;
    std::uint8_t centre_alpha;
  };
  for (const Case c : {Case{0, 255}, Case{1, 0}}) {
    RgbaImage image = from_rows({"BBBBB", "BSSSB", "BSCSB", "BSSSB", "BBBBB"}, palette);
    remove_background(image, {c.tolerance});
    EXPECT_EQ(image.get(2, 2), (Rgba{11, 200, 10, c.centre_alpha})) << int(c.tolerance);
    EXPECT_EQ(image.get(0, 0), (Rgba{10, 200, 10, 0}));
    EXPECT_EQ(image.get(1, 1), (Rgba{200, 50, 50, 255}));
  }
}

TEST(RemoveBackground, NoDetectedBackgroundLeavesTheImageAlone) {
  const std::map<char, Rgba> palette = {
      {'g', kGreen},           {'a', {200, 0, 0, 255}}, {'b', {0, 0, 200, 255}},  {'c', {200, 200, 200, 255}},
      {'d', {90, 90, 0, 255}}, {'e', {0, 90, 90, 255}}, {'f', {255, 128, 0, 255}}};
  RgbaImage image = from_rows({"ggab", "gggc", "gdef"}, palette);
  const RgbaImage before = image;
  remove_background(image, {255});
  EXPECT_EQ(image, before);
}

}  // namespace
}  // namespace quarvel
