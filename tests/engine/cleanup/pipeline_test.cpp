// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cleanup/pipeline.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/scale/downscale.h"
#include "engine/scale/scale_search.h"
#include "../scale_test_images.h"

namespace quarvel {
namespace {

using test_images::from_rows;

constexpr Rgba kBlue{0, 0, 255, 255};  // the flat background
constexpr Rgba kSkin{30, 160, 60, 255};
constexpr Rgba kRed{200, 100, 100, 255};
constexpr Rgba kFaint{202, 100, 100, 20};  // near red, cleared by the alpha step
constexpr Rgba kInk{201, 100, 100, 255};   // outline colour, near red too

TEST(Pipeline, RunsAllFiveStepsInTheirFixedOrder) {
  // A 4 × 4 sprite upscaled twice, on a 2-pixel border of background.
  const std::map<char, Rgba> palette = {{'B', kBlue}, {'S', kSkin}, {'R', kRed}, {'F', kFaint}};
  const RgbaImage native = from_rows({"SSSS", "SRRS", "SRFS", "SSSS"}, palette);
  const RgbaImage input = test_images::placed(test_images::upscale(native, 2), 12, 12, 2, 2, kBlue);

  PipelineSettings settings;
  settings.background = BackgroundSettings{10};
  settings.downscale = PreviewDownscaleSettings{true, true, 6, 6};
  settings.alpha = AlphaSettings{50, 200, 255};
  settings.merge = MergeSettings{5.0f};
  settings.outline = OutlineSettings{kInk, Connectivity::Four, 1, 0};
  auto out = run_pipeline(input, settings);
  ASSERT_TRUE(out) << out.error().message;

  // Background removed before trimming: the 12 × 12 canvas is resized to 6 × 6 and
  // its cleared border trimmed away, leaving the 4 × 4 sprite. The faint pixel is cleared before the merge, so red
  // keeps its exact colour; the outline is drawn after the merge, so its colour,
  // though near red, is written exactly around the cleared pixel.
  const std::map<char, Rgba> expected_palette = {{'S', kSkin}, {'R', kRed}, {'O', kInk}, {'.', {202, 100, 100, 0}}};
  EXPECT_EQ(*out, from_rows({"SSSS", "SROS", "SO.O", "SSOS"}, expected_palette));

  // Each step alone, to see that each one did its part.
  PipelineSettings only_background;
  only_background.background = settings.background;
  auto cleared = run_pipeline(input, only_background);
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->width, 12u);
  EXPECT_EQ(cleared->get(0, 0)[3], 0);

  PipelineSettings without_alpha = settings;
  without_alpha.alpha.reset();
  auto merged = run_pipeline(input, without_alpha);
  ASSERT_TRUE(merged);
  EXPECT_NE(merged->get(1, 1), kRed);  // faint red now takes part in the merge
}

TEST(Pipeline, AbsentStepsLeaveTheImageAsLoaded) {
  const RgbaImage input = test_images::sprite(9, 7, 3);
  PipelineSettings none;
  auto out = run_pipeline(input, none);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, input);

  // A disabled downscale does not trim either.
  PipelineSettings disabled;
  disabled.downscale = PreviewDownscaleSettings{false, true, std::nullopt, std::nullopt};
  const RgbaImage framed = test_images::placed(input, 15, 15, 3, 3);
  out = run_pipeline(framed, disabled);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, framed);
}

TEST(Pipeline, SamplesBlockCentresAtTheSearchedGridsOffsetsFromTheEdge) {
  // 24 × 24 art at scale 4 in the corner of a 110 × 110 canvas: the search's
  // phases count from (18, 18), two pixels off the grid as seen from the edge.
  const RgbaImage native = test_images::sprite(24, 24, 5);
  const RgbaImage input = test_images::placed(test_images::upscale(native, 4), 110, 110, 0, 0);
  const ScaleSearch search = find_scale(input);
  ASSERT_EQ(search.scale, 4u);
  ASSERT_NE(grid_offsets(input, search), (GridOffsets{search.phase_x, search.phase_y}));

  for (const auto& targets : {std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>{},
                              {std::optional<std::uint32_t>{6}, std::nullopt}}) {
    PipelineSettings settings;
    settings.downscale = PreviewDownscaleSettings{true, false, targets.first, targets.second};
    auto out = run_pipeline(input, settings);
    ASSERT_TRUE(out);
    ASSERT_GE(out->width, 24u);
    ASSERT_GE(out->height, 24u);
    for (std::uint32_t y = 0; y < 24; ++y)
      for (std::uint32_t x = 0; x < 24; ++x) ASSERT_EQ(out->get(x, y), native.get(x, y)) << x << "," << y;
  }
}

TEST(Pipeline, BothTargetSizesDownscaleThenTrim) {
  // A clean 4x upscale with margins, saved with the editor's defaults less merge and
  // outline: the native sprite, trimmed.
  const RgbaImage native = test_images::placed(test_images::sprite(8, 6, 9), 9, 7, 1, 0);
  const RgbaImage input = test_images::placed(test_images::upscale(native, 4), 48, 40, 8, 4);
  PipelineSettings settings;
  settings.downscale = PreviewDownscaleSettings{true, true, 12, 10};
  settings.alpha = AlphaSettings{200, 200, 255};
  auto out = run_pipeline(input, settings);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, trim_to_visible(native));

  // Targets at least as large as the image keep its size, trimmed.
  settings.downscale = PreviewDownscaleSettings{true, true, 500, 500};
  out = run_pipeline(input, settings);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width, 32u);
  EXPECT_EQ(out->height, 24u);

  // A target that would need more memory than any image may take is refused.
  settings.downscale = PreviewDownscaleSettings{true, false, 1, 4000000000u};
  out = run_pipeline(input, settings);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, ErrorKind::InvalidParameter);
}

}  // namespace
}  // namespace quarvel
