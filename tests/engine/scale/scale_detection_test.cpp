// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/scale_detection.h"

#include <gtest/gtest.h>

#include "engine/scale/downscale.h"
#include "../scale_test_images.h"

namespace quarvel {
namespace {

using namespace test_images;

TEST(DetectScale, WorkedExamples) {
  struct Case {
    const char* name;
    RgbaImage image;
    std::uint32_t scale;
    bool grid;
    Size2 native;
  };
  const Case cases[] = {
      {"transparent 100x60", RgbaImage(100, 60), 8, false, {12, 7}},
      {"1x1", solid(1, 1, kWhite), 8, false, {0, 0}},
      {"uniform 64x64", solid(64, 64, {90, 120, 30, 255}), 8, false, {8, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScaleDetectionResult r = detect_scale(c.image);
    EXPECT_EQ(r.detected_scale, c.scale);
    EXPECT_EQ(r.grid_detected, c.grid);
    EXPECT_EQ(r.confidence, 0.0f);  // no spectral lead, flat blocks give no uniformity margin
    EXPECT_FALSE(r.is_ai_upscaled);
    EXPECT_EQ(r.dimensions, (Size2{c.image.width, c.image.height}));
    EXPECT_EQ(r.estimated_native_size, c.native);
  }
}

TEST(DetectScale, ExactUpscalesAreCertain) {
  struct Case {
    const char* name;
    RgbaImage image;
    std::uint32_t scale;
    Size2 native;
  };
  const Case cases[] = {
      {"checkerboard of 4", checkerboard(80, 80, 4), 4, {20, 20}},
      {"checkerboard of 6 is 6, not its divisor 3", checkerboard(96, 96, 6), 6, {16, 16}},
      // Cut cells at the canvas's edges count from half a cell: 6 pixels above the
      // grid's first whole row and 4 below its last.
      {"8x sprite on a canvas", placed(upscale(sprite(9, 7, 2), 8), 100, 90, 18, 30), 8, {12, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScaleDetectionResult r = detect_scale(c.image);
    EXPECT_EQ(r.detected_scale, c.scale);
    EXPECT_TRUE(r.grid_detected);
    EXPECT_EQ(r.confidence, 1.0f);
    EXPECT_TRUE(r.is_ai_upscaled);
    EXPECT_EQ(r.estimated_native_size, c.native);
  }
}

TEST(DetectScale, ScaleComesFromTheTrimmedSpriteAndDividesTheWholeCanvas) {
  const RgbaImage canvas = placed(upscale(sprite(24, 20, 4), 4), 300, 250, 61, 77);
  const ScaleDetectionResult r = detect_scale(canvas);
  EXPECT_EQ(r.detected_scale, 4u);
  EXPECT_TRUE(r.is_ai_upscaled);
  EXPECT_EQ(r.dimensions, (Size2{300, 250}));
  EXPECT_EQ(r.estimated_native_size, (Size2{75, 62}));
}

TEST(DetectScale, NarrowTrimmedImageCompletesOnTheRows) {
  // 16 wide after trimming: the column axis has no spectrum. One pixel off the grid
  // leaves it to the search.
  const RgbaImage canvas = with_pixel(placed(upscale(sprite(4, 30, 8), 4), 64, 140, 20, 10), 21, 51, {1, 2, 3, 255});
  ASSERT_FALSE(find_scale(trim_to_visible(canvas)).exact);
  const ScaleDetectionResult r = detect_scale(canvas);
  EXPECT_EQ(r.dimensions, (Size2{64, 140}));
  EXPECT_EQ(r.detected_scale, 4u);
  // 120 rows hold 30 blocks: enough to show the grid beside a narrow side. The 10
  // rows above and below are two cells and half of one each.
  EXPECT_TRUE(r.is_ai_upscaled);
  EXPECT_EQ(r.estimated_native_size, (Size2{16, 36}));
}

TEST(DetectScale, SoftenedAndCompressedUpscalesAreFoundAtTheirOwnScale) {
  struct Case {
    const char* name;
    RgbaImage image;
    std::uint32_t scale;
    GridOffsets offsets;
    Size2 native;  // cut cells at the edges count from half a cell
  };
  // JPEG's own 8 x 8 blocks start at the corner; these grids lie off them.
  const Case cases[] = {
      {"JPEG 5x",
       jpeg_round_trip(flattened(placed(upscale(shaped_sprite(40, 30, 3), 5), 213, 163, 7, 9)), 85),
       5,
       {2, 4},
       {42, 33}},
      {"JPEG 7x",
       jpeg_round_trip(flattened(placed(upscale(shaped_sprite(30, 30, 4), 7), 220, 221, 5, 3)), 85),
       7,
       {5, 3},
       {32, 31}},
      {"JPEG 8x on the codec's own grid", jpeg_round_trip(upscale(sprite(40, 30, 8), 8), 85), 8, {0, 0}, {40, 30}},
      {"soft 12x, not its divisor 6",
       gaussian_blur(flattened(upscale(shaped_sprite(24, 20, 5), 12)), 0.8),
       12,
       {0, 0},
       {24, 20}},
      {"soft 6x, not its multiple 12", gaussian_blur(upscale(sprite(30, 20, 6), 6), 0.8), 6, {0, 0}, {30, 20}},
      {"soft 3x",
       gaussian_blur(placed(upscale(sprite(40, 30, 6), 3), 124, 92, 1, 2, kWhite), 0.8),
       3,
       {1, 2},
       {41, 31}},
      // Too few cells across for the gradient's period: the curvature's half of it
      // gives way to the lines.
      {"soft 12x, 9 cells high",
       gaussian_blur(flattened(upscale(shaped_sprite(23, 9, 7), 12)), 0.8),
       12,
       {0, 0},
       {23, 9}},
      {"soft 11x, 9 cells wide", gaussian_blur(flattened(upscale(sprite(9, 43, 19), 11)), 0.8), 11, {0, 0}, {9, 43}},
      // Art whose bands repeat every third cell: the period of 15 that they show is
      // a multiple that the lines leave out.
      {"soft 5x, bands of 3 cells",
       gaussian_blur(flattened(upscale(shaped_sprite(94, 64, 34), 5)), 0.8),
       5,
       {0, 0},
       {94, 64}},
      // A short axis without spectra lays its borders on the edges, as the long one.
      {"soft 6x, 66 pixels high",
       gaussian_blur(flattened(upscale(shaped_sprite(32, 11, 112), 6)), 0.8),
       6,
       {0, 0},
       {32, 11}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScaleDetectionResult r = detect_scale(c.image);
    EXPECT_EQ(r.detected_scale, c.scale);
    EXPECT_TRUE(r.is_ai_upscaled);
    EXPECT_GT(r.confidence, 0.2f);
    EXPECT_LE(r.confidence, 1.0f);
    EXPECT_EQ(r.estimated_native_size, c.native);
    // Opaque: the trimmed image is the image itself.
    EXPECT_EQ(grid_offsets(c.image, find_scale(c.image)), c.offsets);
  }
}

// A native sprite of large flat areas: a body and a belly of one colour each, a
// one-pixel outline and two small eyes.
RgbaImage flat_native(std::uint32_t w, std::uint32_t h) {
  const Rgba outline{30, 24, 40, 255}, body{90, 160, 220, 255}, belly{230, 220, 190, 255}, eye{250, 250, 250, 255};
  auto inside = [](double x, double y, double cx, double cy, double rx, double ry) {
    return (x - cx) * (x - cx) / (rx * rx) + (y - cy) * (y - cy) / (ry * ry) < 1;
  };
  RgbaImage image(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      if (!inside(px, py, w / 2.0, h / 2.0, w * 0.45, h * 0.45)) continue;
      const bool rim = !inside(px, py, w / 2.0, h / 2.0, w * 0.45 - 1, h * 0.45 - 1);
      image.set(x, y, rim ? outline : inside(px, py, w / 2.0, h * 0.62, w * 0.25, h * 0.2) ? belly : body);
    }
  for (std::uint32_t x : {w * 3 / 8, w * 5 / 8}) {
    image.set(x, h / 3, eye);
    image.set(x, h / 3 + 1, outline);
  }
  return image;
}

TEST(DetectScale, NativeArtIsNotJudgedUpscaled) {
  struct Case {
    const char* name;
    RgbaImage image;
  };
  const Case cases[] = {
      {"native sprite with large flat areas", flat_native(64, 48)},
      {"the same flattened on grey", flattened(flat_native(64, 48))},
      {"native game sprite", shaped_sprite(64, 64, 7)},
      {"native art of random colours", sprite(60, 50, 7)},
      {"2x upscale: no scale in range", jpeg_round_trip(upscale(sprite(60, 50, 7), 2), 85)},
      // JPEG's own blocks are the only grid in it.
      {"smooth colours as JPEG", jpeg_round_trip(smooth_colours(320, 240), 60)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScaleDetectionResult r = detect_scale(c.image);
    EXPECT_FALSE(r.is_ai_upscaled);
    EXPECT_GE(r.confidence, 0.0f);
    EXPECT_LE(r.confidence, 0.1f);
    // The spectral search's choice stays the reported scale.
    const ScaleSearch search = find_scale(trim_to_visible(c.image));
    EXPECT_EQ(r.detected_scale, spectral_scale_search(trim_to_visible(c.image)).scale);
    EXPECT_EQ(r.confidence, search.confidence);
  }
}

}  // namespace
}  // namespace quarvel
