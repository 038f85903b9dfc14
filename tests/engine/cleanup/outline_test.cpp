// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cleanup/outline.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quarvel {
namespace {

constexpr Rgba kSprite{40, 160, 90, 255};
constexpr Rgba kInk{0, 0, 0, 255};

// '#' is a sprite pixel, '.' a clear one.
RgbaImage from_mask(const std::vector<std::string>& rows) {
  RgbaImage image(static_cast<std::uint32_t>(rows[0].size()), static_cast<std::uint32_t>(rows.size()));
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) image.set(x, y, rows[y][x] == '#' ? kSprite : Rgba{40, 160, 90, 0});
  return image;
}

// 'o' where the pixel holds `ink`, '#' where it still holds the sprite, '.' otherwise.
std::vector<std::string> painted(const RgbaImage& image, Rgba ink = kInk) {
  std::vector<std::string> rows(image.height, std::string(image.width, '.'));
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      if (image.get(x, y) == ink)
        rows[y][x] = 'o';
      else if (image.get(x, y) == kSprite)
        rows[y][x] = '#';
    }
  return rows;
}

struct OutlineCase {
  const char* name;
  std::vector<std::string> mask;
  Connectivity connectivity;
  std::uint32_t thickness;
  std::vector<std::string> expected;
};

TEST(AddOutline, PaintsTheOutermostLayersInsideTheSilhouette) {
  const std::vector<std::string> rect = {"......", ".####.", ".####.", ".####.", ".####.", "......"};
  const std::vector<std::string> rim = {"......", ".oooo.", ".o##o.", ".o##o.", ".oooo.", "......"};
  const std::vector<std::string> stairs = {"#...", "##..", "###.", "####"};
  const std::vector<std::string> square(7, std::string(7, '.'));
  std::vector<std::string> square5 = square;
  for (int y = 1; y <= 5; ++y) square5[y] = ".#####.";
  const std::vector<std::string> cases_full = {"####", "####", "####"};

  const OutlineCase cases[] = {
      {"rim four", rect, Connectivity::Four, 1, rim},
      {"rim eight", rect, Connectivity::Eight, 1, rim},
      // Pixels that touch a clear pixel only at a corner count for eight only.
      {"stairs four", stairs, Connectivity::Four, 1, {"o...", "#o..", "##o.", "###o"}},
      {"stairs eight", stairs, Connectivity::Eight, 1, {"o...", "oo..", "#oo.", "##oo"}},
      {"two rings",
       square5,
       Connectivity::Four,
       2,
       {".......", ".ooooo.", ".ooooo.", ".oo#oo.", ".ooooo.", ".ooooo.", "......."}},
      {"thickness zero", rect, Connectivity::Eight, 0, rect},
      // The space beyond the border is not clear: a sprite filling the image gets nothing.
      {"fills the image", cases_full, Connectivity::Eight, 3, cases_full},
      // The largest thickness stops once the sprite is used up.
      {"deepest",
       square5,
       Connectivity::Four,
       std::numeric_limits<std::uint32_t>::max(),
       {".......", ".ooooo.", ".ooooo.", ".ooooo.", ".ooooo.", ".ooooo.", "......."}},
  };
  for (const OutlineCase& c : cases) {
    RgbaImage image = from_mask(c.mask);
    add_outline(image, {kInk, c.connectivity, c.thickness, 0});
    EXPECT_EQ(painted(image), c.expected) << c.name;
  }
}

TEST(AddOutline, AlphaAtTheCutoffCountsAsClearAndIsNeverPainted) {
  struct Case {
    std::uint8_t left_alpha;
    bool sprite_painted;
  };
  for (const Case c : {Case{100, true}, Case{101, false}}) {
    RgbaImage image(3, 1);
    image.set(0, 0, {1, 2, 3, c.left_alpha});
    image.set(1, 0, kSprite);
    image.set(2, 0, kSprite);
    add_outline(image, {kInk, Connectivity::Four, 1, 100});
    SCOPED_TRACE(int(c.left_alpha));
    if (c.sprite_painted) {
      EXPECT_EQ(image.get(0, 0), (Rgba{1, 2, 3, 100}));
      EXPECT_EQ(image.get(1, 0), kInk);
    } else {
      // Solid itself: the row has no clear pixel, so nothing is painted.
      EXPECT_EQ(image.get(0, 0), (Rgba{1, 2, 3, 101}));
      EXPECT_EQ(image.get(1, 0), kSprite);
    }
    EXPECT_EQ(image.get(2, 0), kSprite);
  }
}

TEST(AddOutline, PaintedPixelsTakeTheWholeColourAlphaIncluded) {
  RgbaImage image = from_mask({".....", ".###.", ".###.", ".###.", "....."});
  const Rgba eraser{9, 8, 7, 0};
  add_outline(image, {eraser, Connectivity::Four, 1, 0});
  EXPECT_EQ(painted(image, eraser), (std::vector<std::string>{".....", ".ooo.", ".o#o.", ".ooo.", "....."}));
  // A second pass now sees only the centre as solid, and it touches clear pixels.
  add_outline(image, {kInk, Connectivity::Four, 1, 0});
  EXPECT_EQ(image.get(2, 2), kInk);
}

TEST(OutlineNeighbors, ListsOnlyPositionsInsideTheImage) {
  using P = std::vector<PixelPos>;
  EXPECT_EQ(outline_neighbors(0, 0, 3, 2, Connectivity::Four), (P{{1, 0}, {0, 1}}));
  EXPECT_EQ(outline_neighbors(1, 1, 3, 3, Connectivity::Four), (P{{0, 1}, {2, 1}, {1, 0}, {1, 2}}));
  EXPECT_EQ(outline_neighbors(0, 0, 3, 2, Connectivity::Eight), (P{{0, 1}, {1, 0}, {1, 1}}));
  EXPECT_EQ(outline_neighbors(2, 1, 3, 2, Connectivity::Eight), (P{{1, 0}, {1, 1}, {2, 0}}));
  EXPECT_EQ(outline_neighbors(1, 1, 3, 3, Connectivity::Eight).size(), 8u);
  EXPECT_TRUE(outline_neighbors(0, 0, 1, 1, Connectivity::Eight).empty());
}

TEST(AlphaGrid, HoldsOneRowOfAlphaPerImageRow) {
  RgbaImage image(2, 2);
  image.set(1, 0, {5, 5, 5, 7});
  image.set(0, 1, {5, 5, 5, 9});
  const AlphaGrid grid = alpha_grid(image);
  EXPECT_EQ(std::vector<std::uint8_t>(grid.row(0).begin(), grid.row(0).end()), (std::vector<std::uint8_t>{0, 7}));
  EXPECT_EQ(std::vector<std::uint8_t>(grid.row(1).begin(), grid.row(1).end()), (std::vector<std::uint8_t>{9, 0}));
}

TEST(DetectOutline, ConfidenceIsTheShareOfEdgePixelsNearTheDominantColour) {
  const Rgba black{0, 0, 0, 255}, near_black{5, 5, 5, 255}, white{255, 255, 255, 255};
  struct Case {
    const char* name;
    std::vector<Rgba> edge;  // a 5 × 2 opaque image: every pixel lies on the border
    bool has_outline;
    float confidence;
  };
  auto row = [](std::vector<std::pair<Rgba, int>> parts) {
    std::vector<Rgba> out;
    for (auto& [c, n] : parts) out.insert(out.end(), n, c);
    return out;
  };
  const Case cases[] = {
      {"exactly 80 %", row({{black, 8}, {white, 2}}), true, 0.8f},
      {"70 %", row({{black, 7}, {white, 3}}), false, 0.7f},
      {"within Lab 5 counts", row({{black, 7}, {near_black, 1}, {white, 2}}), true, 0.8f},
      // Alpha is part of the value: the more frequent alpha wins, while the
      // nearness test ignores alpha.
      {"alpha apart", row({{{0, 0, 0, 128}, 6}, {black, 4}}), true, 1.0f},
  };
  for (const Case& c : cases) {
    RgbaImage image(5, 2);
    for (std::uint32_t i = 0; i < 10; ++i) image.set(i % 5, i / 5, c.edge[i]);
    const OutlineDetectionResult r = detect_outline(image);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(r.has_outline, c.has_outline);
    EXPECT_EQ(r.confidence, c.confidence);
    EXPECT_EQ(r.edge_pixel_count, 10u);
    if (c.has_outline)
      EXPECT_EQ(r.outline_color, c.edge[0]);
    else
      EXPECT_FALSE(r.outline_color.has_value());
  }
}

TEST(DetectOutline, EdgesAreTheBorderAndPixelsBesideAClearOne) {
  // A 5 × 5 sprite with a clear centre: 16 border pixels and the centre's 4 side
  // neighbours are edges, its diagonal neighbours are not.
  RgbaImage holed = from_mask({"#####", "#####", "##.##", "#####", "#####"});
  const OutlineDetectionResult r = detect_outline(holed);
  EXPECT_EQ(r.edge_pixel_count, 20u);
  EXPECT_TRUE(r.has_outline);
  EXPECT_EQ(r.outline_color, kSprite);

  EXPECT_EQ(detect_outline(from_mask({"...", "..."})), OutlineDetectionResult{});
  EXPECT_EQ(detect_outline(RgbaImage{}), OutlineDetectionResult{});
  // A sprite that fills the image: every border pixel is an edge pixel.
  EXPECT_EQ(detect_outline(from_mask({"####", "####", "####"})).edge_pixel_count, 10u);
}

}  // namespace
}  // namespace quarvel
