// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/downscale.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/image/image_io.h"
#include "engine/scale/scale_search.h"
#include "../scale_test_images.h"

namespace quarvel {
namespace {

using namespace test_images;

// Columns (or rows) of `image` as the x (or y) recorded by coordinates().
std::vector<int> source_columns(const RgbaImage& image) {
  std::vector<int> xs;
  for (std::uint32_t x = 0; x < image.width; ++x) xs.push_back(image.get(x, 0)[0]);
  return xs;
}
std::vector<int> source_rows(const RgbaImage& image) {
  std::vector<int> ys;
  for (std::uint32_t y = 0; y < image.height; ++y) ys.push_back(image.get(0, y)[1]);
  return ys;
}

TEST(TrimToVisible, CropsToTheVisibleBoundingBox) {
  EXPECT_EQ(trim_to_visible(RgbaImage(40, 30)), solid(1, 1, kClear));

  RgbaImage single(20, 20);
  single.set(5, 7, {9, 8, 7, 1});
  EXPECT_EQ(trim_to_visible(single), solid(1, 1, {9, 8, 7, 1}));

  // Transparent pixels inside the box keep their colour.
  RgbaImage box(10, 10);
  box.set(2, 3, kWhite);
  box.set(6, 5, kBlack);
  box.set(4, 4, {50, 60, 70, 0});
  const RgbaImage trimmed = trim_to_visible(box);
  ASSERT_EQ(trimmed.width, 5u);
  ASSERT_EQ(trimmed.height, 3u);
  EXPECT_EQ(trimmed.get(0, 0), kWhite);
  EXPECT_EQ(trimmed.get(4, 2), kBlack);
  EXPECT_EQ(trimmed.get(2, 1), (Rgba{50, 60, 70, 0}));

  // The moving overload gives the same result, and keeps a full image as it is.
  EXPECT_EQ(trim_to_visible(RgbaImage(box)), trimmed);
  const RgbaImage full = coordinates(7, 5);
  EXPECT_EQ(trim_to_visible(RgbaImage(full)), full);
}

TEST(VisibleBounds, MatchesAFullScanOnSparseImages) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    const std::uint32_t w = 1 + seed % 13, h = 1 + (seed * 7) % 11;
    RgbaImage image(w, h);
    std::uint32_t state = seed;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        state = state * 1664525u + 1013904223u;
        if ((state >> 24) % 9 == 0) image.set(x, y, {1, 2, 3, static_cast<std::uint8_t>(1 + (state >> 8) % 255)});
      }
    std::optional<PixelBounds> expected;
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        if (image.get(x, y)[3] != 0) {
          if (!expected) expected = PixelBounds{x, y, x, y};
          expected->left = std::min(expected->left, x);
          expected->right = std::max(expected->right, x);
          expected->top = std::min(expected->top, y);
          expected->bottom = std::max(expected->bottom, y);
        }
    EXPECT_EQ(visible_bounds(image), expected) << "seed " << seed;
  }
}

TEST(ResizeNearest, PicksTheNearestSourceColumnsAndRows) {
  struct Case {
    std::uint32_t width, target;
    std::vector<int> columns;
  };
  const Case cases[] = {
      {9, 3, {1, 4, 7}},
      {10, 4, {1, 3, 6, 8}},
      {5, 10, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4}},  // enlarged while the other axis shrinks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    // A tall image so that one axis always shrinks and the resize runs.
    const RgbaImage resized = resize_nearest(coordinates(c.width, 40), c.target, 20);
    EXPECT_EQ(source_columns(resized), c.columns);
  }
  const RgbaImage source = coordinates(8, 6);
  const RgbaImage half_wide = resize_nearest(source, 4, 12);
  EXPECT_EQ(source_columns(half_wide), (std::vector<int>{1, 3, 5, 7}));
  EXPECT_EQ(source_rows(half_wide), (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5}));
}

TEST(ResizeNearest, LeavesTheImageWhenNotShrinkingOrATargetIsZero) {
  const RgbaImage source = coordinates(8, 6);
  for (auto [w, h] : {std::pair{8u, 6u}, {9u, 6u}, {100u, 100u}, {0u, 3u}, {3u, 0u}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    EXPECT_EQ(resize_nearest(source, w, h), source);
    EXPECT_TRUE(check_resize_target(source, w, h).has_value());
  }
}

TEST(CheckResizeTarget, RefusesABufferBeyondTheLimit) {
  const RgbaImage source = coordinates(8, 6);
  const auto tall = check_resize_target(source, 4, 0xffffffffu);
  ASSERT_FALSE(tall.has_value());
  EXPECT_EQ(tall.error().kind, ErrorKind::InvalidParameter);
  EXPECT_FALSE(check_resize_target(source, 0xffffffffu, 5).has_value());
  EXPECT_TRUE(check_resize_target(source, 4, 4096).has_value());
}

TEST(DownscalePreview, SamplesTheGridAtTheSuggestedSizeAndResizesOtherSizes) {
  // The suggested size is the number of cells of the detected grid over the canvas,
  // a cut cell at an edge counted once it is half a cell wide; at that size a sprite
  // comes back whole whatever its margins.
  const RgbaImage native = sprite(6, 5, 4);
  const RgbaImage large = sprite(31, 32, 6);
  const RgbaImage offset = placed(upscale(large, 5), 201, 206, 23, 23);  // grid 3 pixels off the edge
  // Not judged upscaled: the scale its search reports suggests no size.
  const RgbaImage unjudged = sprite(61, 53, 7);
  const std::uint32_t unjudged_scale = find_scale(unjudged).scale;
  struct Case {
    const char* name;
    RgbaImage canvas;
    std::uint32_t target_width, target_height;
    bool trim;
    RgbaImage expected;
  };
  const Case cases[] = {
      {"4x, margins on the grid", placed(upscale(native, 4), 40, 36, 8, 12), 10, 9, true, native},
      {"3x, margins off the grid", placed(upscale(native, 3), 33, 27, 5, 4), 11, 9, true, native},
      // 3 pixels before the grid and 3 after it on each axis: 41 × 42 cells.
      {"5x, margins off the grid", offset, 41, 42, true, large},
      {"untrimmed keeps the cells of the margins", offset, 41, 42, false, placed(large, 41, 42, 5, 5)},
      {"untrimmed, margins on the grid", placed(upscale(native, 4), 40, 36, 8, 12), 10, 9, false,
       placed(native, 10, 9, 2, 3)},
      // Any other size resizes the whole canvas, then trims.
      {"a typed size", offset, 40, 40, true, trim_to_visible(resize_nearest(offset, 40, 40))},
      {"the size of another scale's grid", offset, 201 / 3, 206 / 3, true,
       trim_to_visible(resize_nearest(offset, 201 / 3, 206 / 3))},
      {"native art at the size of its search's scale", unjudged, unjudged.width / unjudged_scale,
       unjudged.height / unjudged_scale, false,
       resize_nearest(unjudged, unjudged.width / unjudged_scale, unjudged.height / unjudged_scale)},
      {"targets no smaller than the canvas only trim", placed(upscale(native, 2), 20, 20, 3, 5), 20, 30, true,
       upscale(native, 2)},
      {"nothing visible trims to one clear pixel", RgbaImage(16, 16), 4, 4, true, solid(1, 1, kClear)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(downscale_preview(c.canvas, c.target_width, c.target_height, c.trim), c.expected);
  }
}

TEST(PadToMultiple, CentresTheImageOnATransparentCanvas) {
  RgbaImage image = solid(9, 8, {10, 20, 30, 255});
  image.set(0, 0, {1, 2, 3, 0});      // transparent: its colour is lost
  image.set(1, 0, {255, 0, 0, 128});  // blended over transparent black
  const auto padded = pad_to_multiple(image, 4);
  ASSERT_TRUE(padded.has_value());
  ASSERT_EQ(padded->width, 12u);
  ASSERT_EQ(padded->height, 8u);
  EXPECT_EQ(padded->get(0, 0), kClear);
  EXPECT_EQ(padded->get(1, 0), kClear);  // column 1 holds the transparent pixel
  RgbaImage blended(1, 1);
  overlay(blended, solid(1, 1, {255, 0, 0, 128}), 0, 0);
  EXPECT_EQ(padded->get(2, 0), blended.get(0, 0));
  EXPECT_EQ(padded->get(9, 7), (Rgba{10, 20, 30, 255}));
  EXPECT_EQ(padded->get(10, 7), kClear);

  // Sides already multiples: nothing changes, transparent colours included.
  const auto same = pad_to_multiple(image, 1);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(*same, image);
}

TEST(PadToMultiple, RefusesAZeroMultipleAndOversizedCanvases) {
  const RgbaImage image = solid(2, 3, kWhite);
  for (std::uint32_t multiple : {0u, 0xffffffffu, 0x80000001u, 100000u}) {
    SCOPED_TRACE(multiple);
    const auto padded = pad_to_multiple(image, multiple);
    ASSERT_FALSE(padded.has_value());
    EXPECT_EQ(padded.error().kind, ErrorKind::InvalidParameter);
  }
}

// Clean upscales of native sprites, at any position on a transparent canvas, come
// back pixel for pixel: the search's phases are converted to offsets from the edge.
TEST(DownscaleImage, UpscaledSpritesComeBackAsTheNativeArt) {
  struct Case {
    std::uint32_t factor, native_w, native_h, left, top;
  };
  const Case cases[] = {
      {3, 16, 16, 0, 0},  {3, 24, 18, 5, 11}, {4, 20, 20, 0, 0}, {4, 18, 26, 13, 29},
      {5, 16, 20, 2, 17}, {5, 22, 14, 9, 3},  {7, 14, 14, 0, 0}, {7, 16, 12, 31, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "x" << c.factor << " at " << c.left << "," << c.top);
    const RgbaImage native = sprite(c.native_w, c.native_h, c.factor * 100 + c.left);
    const RgbaImage art = upscale(native, c.factor);
    const RgbaImage canvas = placed(art, art.width + c.left + 9, art.height + c.top + 4, c.left, c.top);

    const auto trimmed = downscale_image(canvas, {.auto_trim = true, .pad_canvas = false, .canvas_multiple = 0});
    ASSERT_TRUE(trimmed.has_value());
    EXPECT_EQ(trimmed->result.scale_factor, static_cast<float>(c.factor));
    EXPECT_EQ(trimmed->image, native);

    // Without trimming the grid runs on over the margins, and a cut cell at the edge
    // counts once half a cell wide: the sprite lands after round(left / scale) and
    // round(top / scale) transparent cells.
    const auto whole = downscale_image(canvas, {.auto_trim = false, .pad_canvas = false, .canvas_multiple = 0});
    ASSERT_TRUE(whole.has_value());
    ASSERT_EQ(whole->result.scale_factor, static_cast<float>(c.factor));
    const std::uint32_t ox = (2 * c.left + c.factor) / (2 * c.factor), oy = (2 * c.top + c.factor) / (2 * c.factor);
    ASSERT_GE(whole->image.width, ox + c.native_w);
    ASSERT_GE(whole->image.height, oy + c.native_h);
    for (std::uint32_t y = 0; y < c.native_h; ++y)
      for (std::uint32_t x = 0; x < c.native_w; ++x)
        ASSERT_EQ(whole->image.get(ox + x, oy + y), native.get(x, y)) << x << "," << y;
  }
}

TEST(DownscaleImage, CheckerboardOfFourKeepsEveryBlock) {
  const auto r = downscale_image(checkerboard(80, 80, 4), {false, false, 0});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->image, checkerboard(20, 20, 1));
  EXPECT_EQ(r->result, (DownscaleResult{{80, 80}, {20, 20}, 4.0f, true}));
}

TEST(DownscaleImage, PaddingReportsThePaddedSizeAndTheUntrimmedOriginal) {
  const RgbaImage canvas = placed(upscale(sprite(9, 10, 3), 4), 100, 90, 20, 12);
  const auto r = downscale_image(canvas, {.auto_trim = true, .pad_canvas = true, .canvas_multiple = 4});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->result.original_size, (Size2{100, 90}));
  EXPECT_EQ(r->result.final_size, (Size2{12, 12}));
  EXPECT_EQ(r->image.get(0, 0), kClear);
  EXPECT_EQ(r->image.get(1, 1), sprite(9, 10, 3).get(0, 0));

  const auto zero = downscale_image(canvas, {.auto_trim = true, .pad_canvas = true, .canvas_multiple = 0});
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().kind, ErrorKind::InvalidParameter);
  // Not padding: the multiple is not read.
  EXPECT_TRUE(downscale_image(canvas, {.auto_trim = true, .pad_canvas = false, .canvas_multiple = 0}).has_value());
}

}  // namespace
}  // namespace quarvel
