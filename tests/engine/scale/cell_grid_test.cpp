// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/cell_grid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/scale/downscale.h"
#include "engine/scale/scale_search.h"
#include "../scale_test_images.h"

namespace quarvel {
namespace {

using namespace test_images;

PixelBounds whole_of(const RgbaImage& image) { return {0, 0, image.width - 1, image.height - 1}; }

TEST(SampleCells, TakesTheCellsColourDespiteNoiseAndAnOutlierAtItsCentre) {
  const RgbaImage native = from_rows({"ab", "ba"}, {{'a', {200, 40, 40, 255}}, {'b', {30, 60, 220, 160}}});
  const CellGrid grid{{0, 9, 18}, {0, 9, 18}};
  RgbaImage image = upscale(native, 9);
  // A stray pixel at each centre and in a corner, as a generator leaves them.
  for (std::uint32_t c : {4u, 13u}) image = with_pixel(with_pixel(image, c, c, kWhite), 17 - c, c, kBlack);
  image = with_pixel(image, 3, 3, {0, 255, 0, 255});
  EXPECT_EQ(sample_cells(image, grid), native);

  const RgbaImage sampled = sample_cells(with_noise(image, 8, 3), grid);
  ASSERT_EQ(sampled.width, 2u);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 2; ++x)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(sampled.get(x, y)[c], native.get(x, y)[c], 6) << x << "," << y;
}

TEST(SampleCells, SmoothUpscalesComeBackCloseToTheirColours) {
  // A game sprite on grey: bands a few pixels wide inside a dark outline, whose
  // neighbours blend in around the cells' edges.
  const RgbaImage native = flattened(shaped_sprite(24, 20, 21));
  const Scene truth{native, std::vector<bool>(480, true)};
  for (const std::uint32_t k : {8u, 11u, 16u})
    for (const bool bicubic : {false, true}) {
      const RgbaImage image = smooth_upscale(native, k, bicubic);
      const CellGrid grid{cell_borders(24, k), cell_borders(20, k)};
      EXPECT_GE(restored_share(sample_cells(image, grid), truth), 0.95) << k << (bicubic ? " bicubic" : " bilinear");
    }
}

TEST(SampleCells, SmallSmoothAndBlurredCellsComeBackCloseToTheirColours) {
  // Cells of 3 to 7 pixels, where even the centre of a cell leans towards its
  // neighbours: bilinear and bicubic upscales, and nearest ones blurred after.
  const RgbaImage native = flattened(shaped_sprite(40, 32, 5));
  const Scene truth{native, std::vector<bool>(std::size_t{40} * 32, true)};
  struct Case {
    std::uint32_t k;
    const char* kind;
    double blur;
  };
  for (const Case& c : {Case{3, "bilinear", 0}, Case{5, "bilinear", 0}, Case{7, "bicubic", 0}, Case{6, "bilinear", 0},
                        Case{3, "blur", 1.2}, Case{5, "blur", 1.5}}) {
    const std::string kind = c.kind;
    const RgbaImage image =
        kind == "blur" ? gaussian_blur(upscale(native, c.k), c.blur) : smooth_upscale(native, c.k, kind == "bicubic");
    const CellGrid grid{cell_borders(40, c.k), cell_borders(32, c.k)};
    EXPECT_GE(restored_share(sample_cells(image, grid), truth), 0.95) << c.k << " " << kind << " " << c.blur;
  }
}

TEST(SampleCells, ReadsSmallCellsWholeWhereNoiseAndNotABlurMovesTheirPixels) {
  // Cells of 3 pixels, whose central part is the one centre pixel: with noise of σ 8
  // that pixel alone is too far off, while every pixel of the cell is its own; a blur
  // over random colours, which measures as noisy too, pulls the cell's outer pixels
  // to its neighbours, and its centre stays the truest.
  struct Case {
    const char* kind;
    RgbaImage native;
  };
  for (const Case& c : {Case{"noise 8", flattened(shaped_sprite(40, 32, 5))}, Case{"blur 0.8", sprite(30, 24, 7)}}) {
    const std::string kind = c.kind;
    const RgbaImage upscaled = upscale(c.native, 3);
    const RgbaImage image = kind == "noise 8" ? with_noise(upscaled, 8, 3) : gaussian_blur(upscaled, 0.8);
    const Scene truth{c.native, std::vector<bool>(std::size_t{c.native.width} * c.native.height, true)};
    const CellGrid grid{cell_borders(c.native.width, 3), cell_borders(c.native.height, 3)};
    EXPECT_GE(restored_share(sample_cells(image, grid), truth), 0.95) << kind;
  }
}

TEST(SampleCells, TakesBackTheChromaThatLossyWebpSpreadsOverSmallCells) {
  // Lossy WebP keeps chroma at half resolution: on cells of 3 pixels every pixel
  // holds much of its neighbours' chroma, while the luma keeps its steps. Big
  // enough to be sampled in parallel, which must give the same bytes.
  std::vector<RgbaImage> sprites;
  for (std::uint32_t seed = 5; seed < 11; ++seed) sprites.push_back(shaped_sprite(40, 32, seed));
  const Scene truth = packed_scene(sprites, 130, 70, kMidGrey);
  const RgbaImage image = webp_round_trip(upscale(truth.image, 3), 85);
  const CellGrid grid{cell_borders(130, 3), cell_borders(70, 3)};
  parallel_for(2, [](std::size_t) {});  // parallel sampling uses the workers once they run
  const RgbaImage sampled = sample_cells(image, grid, Execution::Parallel);
  EXPECT_GE(restored_share(sampled, truth), 0.95);
  EXPECT_EQ(sample_cells(image, grid, Execution::Sequential), sampled);
}

TEST(SampleCells, KeepsTheCentreColourOfInvisibleCells) {
  // Pixels of alpha 0 count as one colour whatever their channels.
  RgbaImage image = solid(12, 6, {9, 9, 9, 0});
  image = with_pixel(with_pixel(image, 3, 3, {70, 80, 90, 0}), 9, 3, {1, 2, 3, 0});
  const RgbaImage sampled = sample_cells(image, {{0, 6, 12}, {0, 6}});
  EXPECT_EQ(sampled, from_rows({"ab"}, {{'a', {70, 80, 90, 0}}, {'b', {1, 2, 3, 0}}}));
}

// Exact upscales of a 7 × 5 sprite by whole and fractional cells, the first and last
// cells cut; a cut cell of at least half a cell comes back, a thinner one is left out.
TEST(CellGridOf, ExactUpscalesComeBackPixelForPixelAtAnyOffset) {
  const RgbaImage native = sprite(7, 5, 11);
  struct Case {
    double cell, first_cut, last_cut;
    bool search_places_cells;
    std::uint32_t dropped_first, dropped_last;  // native columns and rows lost to slivers
  };
  const Case cases[] = {
      {6, 0, 0, false, 0, 0},       {6, 2, 3, false, 0, 0},       {6, 4, 0, false, 1, 0},
      {6, 1, 4, false, 0, 1},       {7.5, 0, 0, true, 0, 0},      {7.5, 3.2, 2.6, true, 0, 0},
      {10.7, 1.5, 4.0, true, 0, 0}, {10.7, 6.0, 1.0, true, 1, 0}, {12.25, 0.5, 7.0, true, 0, 1},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint32_t> columns = cell_borders(7, c.cell, c.first_cut, c.last_cut);
    const std::vector<std::uint32_t> rows = cell_borders(5, c.cell, c.first_cut, c.last_cut);
    const RgbaImage image = upscale_cells(native, columns, rows);
    ScaleSearch search;
    if (c.search_places_cells) {
      search.scale = static_cast<std::uint32_t>(std::lround(c.cell));
      search.cells = {columns, rows};
    } else {
      search = at_offsets(image, static_cast<std::uint32_t>(c.cell), columns[1] % 6, rows[1] % 6);
    }
    const CellGrid grid = cell_grid_of(search, image, whole_of(image));
    RgbaImage expected(7 - c.dropped_first - c.dropped_last, 5 - c.dropped_first - c.dropped_last);
    for (std::uint32_t y = 0; y < expected.height; ++y)
      for (std::uint32_t x = 0; x < expected.width; ++x)
        expected.set(x, y, native.get(x + c.dropped_first, y + c.dropped_first));
    EXPECT_EQ(sample_cells(image, grid), expected) << c.cell << " cut " << c.first_cut << "/" << c.last_cut;
  }
}

TEST(CellGridOf, ContinuesTheSearchedCellsOverTheMargins) {
  // A jittered fractional grid searched on the sprite alone, inside a canvas whose
  // margins hold two and a half cells on the left and about three on the right.
  const RgbaImage native = sprite(9, 6, 5);
  const double cell = 10.7;
  const std::vector<std::uint32_t> columns = jittered(cell_borders(9, cell), 4);
  const std::vector<std::uint32_t> rows = jittered(cell_borders(6, cell), 8);
  const RgbaImage art = upscale_cells(native, columns, rows);
  const std::uint32_t left = 27, top = 32;
  const RgbaImage whole = placed(art, art.width + left + 32, art.height + top + 5, left, top, kMidGrey);
  ScaleSearch search;
  search.scale = 11;
  search.cells = {columns, rows};  // the searched rectangle's own edges are among them
  const PixelBounds searched{left, top, left + art.width - 1, top + art.height - 1};
  const CellGrid grid = cell_grid_of(search, whole, searched);
  ASSERT_EQ(grid.cells_across(), 3u + 9u + 3u);
  ASSERT_EQ(grid.cells_down(), 3u + 6u);  // the thin sliver at the bottom left out
  for (std::size_t i = 1; i < columns.size() - 1; ++i) EXPECT_EQ(grid.columns[3 + i], left + columns[i]);
  EXPECT_EQ(grid.columns.front(), 0u);
  EXPECT_EQ(grid.columns.back(), whole.width);
  const RgbaImage sampled = sample_cells(whole, grid);
  for (std::uint32_t y = 0; y < 6; ++y)
    for (std::uint32_t x = 0; x < 9; ++x) EXPECT_EQ(sampled.get(3 + x, 3 + y), native.get(x, y)) << x << "," << y;
  EXPECT_EQ(sampled.get(0, 0), kMidGrey);
}

TEST(CellGridOf, AShortAxisHoldsOneCutCellOrNone) {
  const RgbaImage tiny(1, 1);
  EXPECT_TRUE(cell_grid_of(ScaleSearch{}, tiny, whole_of(tiny)).empty());
  const RgbaImage strip(40, 5);
  const CellGrid grid = cell_grid_of(at_offsets(strip, 8, 0, 0), strip, whole_of(strip));
  EXPECT_EQ(grid, (CellGrid{{0, 8, 16, 24, 32, 40}, {0, 5}}));
  EXPECT_EQ(sample_cells(strip, grid).width, 5u);
}

}  // namespace
}  // namespace quarvel
