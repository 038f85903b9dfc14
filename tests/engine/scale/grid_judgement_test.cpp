// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/grid_judgement.h"

#include <gtest/gtest.h>

#include "engine/scale/cell_period.h"
#include "engine/scale/scale_detection.h"
#include "../scale_test_images.h"

namespace quarvel {
namespace {

using namespace test_images;

TEST(JudgeGrid, EachRuleInTurn) {
  const CellSteps flat{5, 100}, not_flat{80, 100}, no_edges{0, 0};
  struct Case {
    const char* name;
    GridEvidence evidence;
    GridJudgement expected;
  };
  const Case cases[] = {
      {"an exact grid is certain whatever else", {true, 0.0f, not_flat}, {GridRule::ExactGrid, 1.0f}},
      {"no regularity keeps its own small confidence", {false, 0.08f, flat}, {GridRule::NoRegularity, 0.08f}},
      {"regularity at the threshold is not enough",
       {false, kUpscaledConfidence, flat},
       {GridRule::NoRegularity, kUpscaledConfidence}},
      {"regular edges over cells that change inside", {false, 0.9f, not_flat}, {GridRule::CellsNotFlat, 0.0f}},
      {"just at the ratio the cells are not flat", {false, 0.9f, {50, 100}}, {GridRule::CellsNotFlat, 0.0f}},
      {"nothing steps across the borders", {false, 0.9f, no_edges}, {GridRule::CellsNotFlat, 0.0f}},
      {"regular edges and flat cells", {false, 0.7f, flat}, {GridRule::FlatCells, 0.7f}},
      {"just below the ratio the cells are flat", {false, 0.3f, {49, 100}}, {GridRule::FlatCells, 0.3f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge_grid(c.evidence), c.expected);
  }
}

CellGrid uniform_grid(std::uint32_t w, std::uint32_t h, double cell, double offset = 0) {
  return {place_borders(w, cell, offset), place_borders(h, cell, offset)};
}

TEST(CellSteps, FlatInsideAnUpscaleAndNotInsideNativeArt) {
  const RgbaImage native = sprite(30, 24, 3);
  const RgbaImage upscaled = upscale(native, 6);
  const CellGrid grid = uniform_grid(180, 144, 6);
  // An upscale's own cells are flat, with or without noise; its cells' multiple
  // puts every other border at the middle of its cells.
  EXPECT_EQ(cell_steps(upscaled, grid, CellModel::Sharp).inside, 0.0);
  EXPECT_LT(cell_steps(with_noise(upscaled, 6, 1), grid, CellModel::Sharp).ratio(), 0.1);
  EXPECT_GE(cell_steps(upscaled, uniform_grid(180, 144, 12), CellModel::Sharp).ratio(), kNotFlatRatio);
  // A bilinear upscale runs straight across its cells' borders.
  const RgbaImage bilinear = smooth_upscale(native, 6, false);
  EXPECT_LT(cell_steps(bilinear, grid, CellModel::Smooth).ratio(), 0.1);
  // Native art is as busy inside any grid's cells as across their borders, in
  // either model.
  for (const double cell : {3.0, 4.5, 6.0, 16.0}) {
    SCOPED_TRACE(cell);
    EXPECT_GE(flattest_cell_steps(sprite(180, 144, 3), uniform_grid(180, 144, cell)).ratio(), kNotFlatRatio);
  }
  // No cells: nothing to judge.
  EXPECT_EQ(flattest_cell_steps(upscaled, CellGrid{}), CellSteps{});
}

// Native art whose content repeats, as users bring it: left alone however regular.
TEST(DetectScale, NativeRepeatingArtIsNotUpscaled) {
  // Eight animation frames of a 32 × 32 sprite with 1-pixel details, two poses.
  RgbaImage strip(256, 32);
  for (std::uint32_t f = 0; f < 8; ++f) {
    RgbaImage frame = shaped_sprite(32, 32, 11 + f % 2);
    for (std::uint32_t y = 0; y < 32; ++y)
      for (std::uint32_t x = 0; x < 32; ++x)
        if (frame.get(x, y)[3] != 0 && (x * y + f % 2) % 5 == 1) frame.set(x, y, {250, 240, 200, 255});
    overlay(strip, frame, f * 32, 0);
  }
  // A tile sheet of 16 × 16 tiles (8 × 5, a 128 × 80 crop), four tiles repeating.
  RgbaImage sheet(128, 80);
  for (std::uint32_t t = 0; t < 40; ++t) overlay(sheet, sprite(16, 16, 1 + t % 4), (t % 8) * 16, (t / 8) * 16);
  // A 2-pixel dither of two colours inside a sprite's outline, on grey.
  RgbaImage dither = flattened(shaped_sprite(96, 96, 5));
  for (std::uint32_t y = 20; y < 76; ++y)
    for (std::uint32_t x = 20; x < 76; ++x) dither.set(x, y, (x + y) % 2 == 0 ? Rgba{40, 60, 140, 255} : kWhite);
  // A bar of 1-pixel lines every 4 pixels across, each with a highlight beside it.
  RgbaImage bars(120, 64);
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 120; ++x)
      bars.set(x, y,
               x % 4 == 0 || y % 8 == 0 ? kBlack
               : x % 4 == 2             ? kWhite
               : y % 8 < 4              ? Rgba{200, 60, 40, 255}
                                        : Rgba{240, 200, 60, 255});
  struct Case {
    const char* name;
    RgbaImage image;
  };
  const Case cases[] = {
      {"animation strip 256x32", strip},
      {"animation strip, noisy JPEG", jpeg_round_trip(with_noise(flattened(strip), 4, 2), 85)},
      {"tile sheet 128x80", sheet},
      {"tile sheet, JPEG", jpeg_round_trip(sheet, 80)},
      {"2-pixel dither", dither},
      {"1-pixel bars", bars},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScaleDetectionResult r = detect_scale(c.image);
    EXPECT_FALSE(r.is_ai_upscaled) << "scale " << r.detected_scale << ", confidence " << r.confidence;
  }
}

// Cells of 7.5 pixels alternate 7 and 8 wide: the lines of 15 hold every edge of
// them, but each of their cells holds two of the art's pixels.
TEST(DetectScale, AFractionalCellIsNotReadAsItsMultiple) {
  for (const std::uint32_t seed : {2u, 8u, 18u, 21u, 27u}) {
    SCOPED_TRACE(seed);
    const RgbaImage image = upscale_cells(shaped_sprite(16, 16, seed), cell_borders(16, 7.5), cell_borders(16, 7.5));
    const ScaleDetectionResult r = detect_scale(image);
    EXPECT_TRUE(r.is_ai_upscaled);
    EXPECT_EQ(r.detected_scale, 8u);
    EXPECT_EQ(r.estimated_native_size, (Size2{16, 16}));
  }
}

}  // namespace
}  // namespace quarvel
