// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/scale_detection.h"

#include <gtest/gtest.h>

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
      {"8x sprite on a canvas", placed(upscale(sprite(9, 7, 2), 8), 100, 90, 18, 30), 8, {12, 11}},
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
  // 16 wide after trimming: the column axis has no spectrum.
  const RgbaImage canvas = placed(upscale(sprite(4, 30, 8), 4), 64, 140, 20, 10);
  const ScaleDetectionResult r = detect_scale(canvas);
  EXPECT_EQ(r.dimensions, (Size2{64, 140}));
  EXPECT_GE(r.detected_scale, 3u);
  EXPECT_LE(r.detected_scale, 20u);
}

ScaleCandidate candidate(std::uint32_t scale, float uniformity, float spectral) {
  return {scale, 0, 0, uniformity, spectral};
}

TEST(ScaleConfidence, SpectralAndUniformityMargins) {
  struct Case {
    const char* name;
    std::vector<ScaleCandidate> candidates;
    std::uint32_t detected;
    float expected;
  };
  const Case cases[] = {
      // A = 1 − 1 / (4 / 1) = 0.75; D = 0 because u = 0.
      {"spectral leader", {candidate(3, 0, 4), candidate(4, 5, 1), candidate(5, 9, 0.5f)}, 3, 0.75f},
      {"not the spectral leader", {candidate(3, 10, 1), candidate(4, 10, 2)}, 3, 0.0f},
      {"others have no spectral value", {candidate(3, 10, 1), candidate(4, 10, 0)}, 3, 0.8f},
      // Others' finite uniformity sorted: 2, 6, 8 -> C = 6; D = 1 − 1 / (6 / 3) = 0.5.
      {"uniformity margin",
       {candidate(3, 3, 0), candidate(4, 8, 0), candidate(5, 2, 0), candidate(6, 6, 0), candidate(7, kNoBlocks, 0)},
       3,
       0.5f},
      // Even count: the upper middle value. Sorted 2, 4, 8, 12 -> C = 8; D = 1 − 2/8.
      {"even count takes the upper middle",
       {candidate(3, 2, 0), candidate(4, 4, 0), candidate(5, 2, 0), candidate(6, 8, 0), candidate(7, 12, 0)},
       3,
       0.75f},
      {"no finite other uniformity", {candidate(3, 3, 0), candidate(4, kNoBlocks, 0)}, 3, 0.0f},
      {"flatter others clamp to 0", {candidate(3, 5, 0), candidate(4, 1, 0)}, 3, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FLOAT_EQ(scale_confidence({c.detected, 0, 0, c.candidates}), c.expected);
  }
}

}  // namespace
}  // namespace quarvel
