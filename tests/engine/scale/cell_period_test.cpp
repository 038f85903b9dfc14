// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/cell_period.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/scale/downscale.h"
#include "engine/scale/scale_detection.h"
#include "engine/scale/scale_search.h"
#include "../scale_test_images.h"
#include "scale_reference.h"
#include "vector_builds.h"

namespace quarvel {
namespace {

using namespace test_images;

// Native art as generated scenes show it: game sprites packed on a flat ground.
RgbaImage native_scene(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::vector<RgbaImage> sprites;
  for (std::uint32_t i = 0; i < 60; ++i)
    sprites.push_back(shaped_sprite(10 + (i * 7 + seed) % 20, 9 + (i * 5 + seed) % 22, seed + i));
  return packed_scene(sprites, w, h, {60, 70, 90, 255}).image;
}

// The curvature profiles equal the plain sums value for value: vector bodies and
// their tails, bands of rows and their last, sampled rows and columns, alpha 0.
TEST(CellPeriod, CurvatureProfilesMatchThePlainSums) {
  RgbaImage translucent = smooth_upscale(shaped_sprite(40, 30, 4), 7.5, false);
  for (std::uint32_t y = 0; y < translucent.height; y += 3) translucent.set(5, y, {90, 20, 200, 0});
  for (const RgbaImage& image :
       {solid(1, 1, {10, 20, 30, 255}), solid(2, 70, {10, 20, 30, 255}), noise(3, 3, 1), noise(17, 130, 2),
        noise(130, 17, 3), translucent, noise(1100, 300, 5), noise(300, 1100, 6)}) {
    const reference::Profiles plain = reference::curvature_profiles(image);
    for (const VectorBuild build : test_vectors::runnable_vector_builds()) {
      const test_vectors::VectorBuildLimit limit(build);
      const GradientProfiles fast = curvature_profiles(image);
      EXPECT_EQ(fast.columns, plain.columns)
          << image.width << " x " << image.height << ", " << test_vectors::name_of(build);
      EXPECT_EQ(fast.rows, plain.rows) << image.width << " x " << image.height << ", " << test_vectors::name_of(build);
    }
  }
}

// Every border placed within a pixel of the true one, and nearly all on it.
void expect_borders_near(const std::vector<std::uint32_t>& placed, const std::vector<std::uint32_t>& truth) {
  ASSERT_EQ(placed.size(), truth.size());
  std::size_t exact = 0;
  for (std::size_t i = 0; i < truth.size(); ++i) {
    EXPECT_LE(std::abs(static_cast<int>(placed[i]) - static_cast<int>(truth[i])), 1) << "border " << i;
    exact += placed[i] == truth[i];
  }
  EXPECT_GE(exact, truth.size() * 9 / 10);
}

// Cells whose borders lie where the upscale put them, found on the image as given
// (opaque, so the trimmed image is the image itself).
TEST(CellPeriod, CellsOfARealSizeAreCountedAndTheirBordersPlaced) {
  const RgbaImage scene = native_scene(100, 80, 3);
  struct Case {
    const char* name;
    std::vector<std::uint32_t> columns, rows;  // the true borders
    std::uint32_t scale;                       // the cell size's nearest whole number
  };
  const Case cases[] = {
      // A simple fraction: the multiple 15 repeats exactly, but the cell is 7.5.
      {"cells of 7.5", cell_borders(100, 7.5), cell_borders(80, 7.5), 8},
      {"cells of 10.7", cell_borders(100, 10.7), cell_borders(80, 10.7), 11},
      // The first and last cells cut by a few pixels (still more than half a cell),
      // every border between them moved by a pixel at random.
      {"cells of 9, jittered, offset, the last cut", jittered(cell_borders(100, 9, 3, 2), 4),
       jittered(cell_borders(80, 9, 4, 3), 5), 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbaImage image = upscale_cells(scene, c.columns, c.rows);
    const ScaleDetectionResult r = detect_scale(image);
    EXPECT_TRUE(r.is_ai_upscaled);
    EXPECT_EQ(r.detected_scale, c.scale);
    EXPECT_EQ(r.estimated_native_size, (Size2{100, 80}));
    const ScaleSearch search = find_scale(image, Execution::Sequential);
    expect_borders_near(search.cells.columns, c.columns);
    expect_borders_near(search.cells.rows, c.rows);
    EXPECT_EQ(find_scale(image, Execution::Parallel), search);
  }
}

// Cells of 7.5 repeat exactly every 15 pixels, whose lines hold every edge: the
// spectra see the cell's own harmonics and decide.
TEST(CellPeriod, AFractionalCellIsNotTakenForItsWholeMultiple) {
  for (const std::uint32_t seed : {2u, 7u}) {
    SCOPED_TRACE(seed);
    const ScaleDetectionResult r =
        detect_scale(upscale_cells(native_scene(100, 80, seed), cell_borders(100, 7.5), cell_borders(80, 7.5)));
    EXPECT_TRUE(r.is_ai_upscaled);
    EXPECT_EQ(r.detected_scale, 8u);
    EXPECT_EQ(r.estimated_native_size, (Size2{100, 80}));
  }
}

// A few large sprites leave few edges, most on the sprites' outlines: the jittered
// borders then show more in the curvature than in the gradient, whose peaks lie on
// the borders of sharp cells as its own do. The cut cells at the ends count down
// to half a cell, however the measured period rounds.
TEST(CellPeriod, JitteredCellsWithFewEdgesKeepTheirBordersAndCutCells) {
  auto large_sprites = [](std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    return packed_scene({shaped_sprite(w - 6, h / 3, seed), shaped_sprite(w / 2, h / 2, seed + 1),
                         shaped_sprite(w / 3, h / 4, seed + 2)},
                        w, h, {96, 128, 88, 255})
        .image;
  };
  struct Case {
    const char* name;
    RgbaImage scene;
    std::vector<std::uint32_t> columns, rows;
  };
  const Case cases[] = {
      {"three sprites in cells of 13", large_sprites(40, 46, 3), jittered(cell_borders(40, 13, 2, 1), 3),
       jittered(cell_borders(46, 13, 1, 3), 13)},
      {"three sprites in cells of 15", large_sprites(40, 36, 6), jittered(cell_borders(40, 15, 2, 1), 6),
       jittered(cell_borders(36, 15, 1, 3), 16)},
      // The last column and the first row 7 pixels wide once jittered.
      {"cells of 14 cut to half a cell", native_scene(60, 50, 2), jittered(cell_borders(60, 14, 3, 6), 2),
       jittered(cell_borders(50, 14, 6, 1), 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbaImage image = upscale_cells(c.scene, c.columns, c.rows);
    const ScaleDetectionResult r = detect_scale(image);
    EXPECT_TRUE(r.is_ai_upscaled);
    EXPECT_EQ(r.estimated_native_size, (Size2{c.scene.width, c.scene.height}));
    // A border without an edge on it can lie only where the period puts it, a
    // pixel or two from where the jitter moved it; half a cell off is the fault.
    const ScaleSearch search = find_scale(image);
    for (const auto& [placed, truth] : {std::pair{search.cells.columns, c.columns}, {search.cells.rows, c.rows}}) {
      ASSERT_EQ(placed.size(), truth.size());
      for (std::size_t i = 0; i < truth.size(); ++i)
        EXPECT_LE(std::abs(static_cast<int>(placed[i]) - static_cast<int>(truth[i])), 2) << "border " << i;
    }
  }
}

// Bilinear and bicubic resamples have no edge at a border but bend at every cell
// centre; their borders lie half a cell from the bends.
TEST(CellPeriod, SmoothUpscalesAreFoundFromTheirCurvature) {
  const RgbaImage scene = native_scene(110, 90, 4);
  for (const bool bicubic : {false, true}) {
    SCOPED_TRACE(bicubic ? "bicubic" : "bilinear");
    const double cell = 6.4;
    const RgbaImage image = smooth_upscale(scene, cell, bicubic);
    const ScaleDetectionResult r = detect_scale(image);
    EXPECT_TRUE(r.is_ai_upscaled);
    EXPECT_EQ(r.detected_scale, 6u);
    EXPECT_EQ(r.estimated_native_size, (Size2{110, 90}));
    const ScaleSearch search = find_scale(image);
    ASSERT_EQ(search.cells.columns.size(), 111u);
    for (std::size_t i = 0; i < search.cells.columns.size(); ++i)
      EXPECT_LE(std::abs(static_cast<double>(search.cells.columns[i]) - i * cell), 1.5) << "border " << i;
  }
}

TEST(CellPeriod, SoftenedAndCompressedUpscalesKeepTheirScale) {
  struct Case {
    const char* name;
    RgbaImage image;
    std::uint32_t scale;
    Size2 native;
  };
  const Case cases[] = {
      // Once reported as 4: the divisor's lines hold the blurred edges about as well.
      {"8x sprite of 35 x 40 on grey, blurred by 0.8",
       gaussian_blur(upscale(flattened(shaped_sprite(35, 40, 3)), 8), 0.8),
       8,
       {35, 40}},
      {"cells of 10.7, jittered, with noise, blur and JPEG",
       jpeg_round_trip(gaussian_blur(with_noise(upscale_cells(native_scene(80, 60, 5),
                                                              jittered(cell_borders(80, 10.7), 1),
                                                              jittered(cell_borders(60, 10.7), 2)),
                                                6, 1),
                                     1.0),
                       85),
       11,
       {80, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScaleDetectionResult r = detect_scale(c.image);
    EXPECT_TRUE(r.is_ai_upscaled);
    EXPECT_EQ(r.detected_scale, c.scale);
    EXPECT_EQ(r.estimated_native_size, c.native);
  }
}

TEST(CellPeriod, NoisyNativesAreLeftAlone) {
  const RgbaImage noisy = with_noise(native_scene(800, 600, 6), 6, 2);
  for (const RgbaImage& image : {noisy, jpeg_round_trip(noisy, 80), webp_round_trip(noisy, 80)}) {
    const ScaleDetectionResult r = detect_scale(image);
    EXPECT_FALSE(r.is_ai_upscaled) << r.detected_scale << " at " << r.confidence;
    EXPECT_LE(r.confidence, kUpscaledConfidence);
  }
}

// Over about 15 periods of 12 or more pixels, the edges of sprites whose colour
// bands step every 3 and 4 pixels fill the harmonics' wide lobes by chance.
TEST(CellPeriod, SmallNoisyNativesAreLeftAlone) {
  const RgbaImage first = with_noise(native_scene(186, 254, 18), 6, 18);
  const RgbaImage second = with_noise(native_scene(193, 267, 19), 6, 19);
  for (const RgbaImage& image : {first, jpeg_round_trip(first, 80), second}) {
    const ScaleDetectionResult r = detect_scale(image);
    EXPECT_FALSE(r.is_ai_upscaled) << r.detected_scale << " at " << r.confidence;
  }
}

TEST(ExactGrid, KeepsBlocksBeyondTheSpectralRange) {
  // A 32 x 32 sprite upscaled 128 times: every block of 128 is one colour.
  const ScaleDetectionResult r = detect_scale(upscale(sprite(32, 32, 3), 128));
  EXPECT_EQ(r.detected_scale, 128u);
  EXPECT_EQ(r.confidence, 1.0f);
  EXPECT_TRUE(r.is_ai_upscaled);
  EXPECT_EQ(r.estimated_native_size, (Size2{32, 32}));
}

TEST(ExactGrid, ATranslucentSpriteDrawnInPairsOfPixelsGetsItsOwnCells) {
  // A shadow of alpha 25 round a core of 51, 21 x 11, drawn in blocks of 2 x 2 (the
  // last column and row alone): every change lies on every other cell, so whole
  // blocks of 2k are one colour, but only blocks of k tile the trimmed sprite.
  RgbaImage shadow(21, 11);
  for (std::uint32_t y = 0; y < 11; ++y)
    for (std::uint32_t x = 0; x < 21; ++x) {
      const std::uint32_t bx = x / 2, by = y / 2;
      const bool rim_x = bx == 0 || bx == 10, rim_y = by == 0 || by == 5;
      if (rim_x && rim_y) continue;  // the corners stay clear
      shadow.set(x, y, {0, 0, 0, static_cast<std::uint8_t>(rim_x || rim_y ? 25 : 51)});
    }
  for (const std::uint32_t k : {3u, 6u, 11u}) {
    SCOPED_TRACE(k);
    const RgbaImage canvas = placed(upscale(shadow, k), 21 * k + 40, 11 * k + 30, 20, 15);
    const ScaleDetectionResult r = detect_scale(canvas);
    EXPECT_EQ(r.detected_scale, k);
    EXPECT_EQ(r.confidence, 1.0f);
    const ScaleSearch search = find_scale(trim_to_visible(canvas));
    EXPECT_EQ(search.cells.cells_across(), 21u);
    EXPECT_EQ(search.cells.cells_down(), 11u);
  }
}

TEST(PlaceBorders, CountsEdgeCellsFromHalfACellAndMovesBordersOntoEdges) {
  struct Case {
    const char* name;
    std::uint32_t length;
    double size, offset;
    std::vector<float> profile;
    std::vector<std::uint32_t> borders;
  };
  const Case cases[] = {
      {"whole cells from the corner", 12, 4, 0, {}, {0, 4, 8, 12}},
      // 1 pixel before the first border and 2 after the last: slivers under 2.
      {"slivers under half a cell left out", 10, 4, 1, {}, {1, 5, 9}},
      {"cut cells of half a cell counted", 10, 4, 2, {}, {0, 2, 6, 10}},
      {"real cells", 15, 2.5 * 2, 2.5, {}, {0, 3, 8, 13}},
      // Entry b − 1 holds the edge at line b: the edges lie at 3 and 9.
      {"moved to the stronger neighbour",
       18,
       6,
       0,
       {0, 0, 0, 0, 5, 1, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0},
       {0, 5, 13, 18}},
      {"cells under 5 pixels stay", 12, 4, 0, {0, 0, 5, 1, 0, 0, 0, 0, 7, 0, 0, 0}, {0, 4, 8, 12}},
      // Cells of 18 measured as 18.04: the first, 9 pixels wide, is half a cell.
      {"half a cell of a measured period counted", 40, 18.04, 9, {}, {0, 9, 27, 40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(place_borders(c.length, c.size, c.offset, c.profile), c.borders);
  }
}

}  // namespace
}  // namespace quarvel
