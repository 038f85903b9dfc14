// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's scale detection against the plain algorithm (scale_reference.h):
// the same exact grids, the same spectral scale, phases, uniformity and spectral
// values, the same grid fits, choice, flags and confidence, to the bit, sequential
// and parallel, on images of every kind of size.
#include <gtest/gtest.h>

#include <bit>

#include "engine/scale/cpu_features.h"
#include "engine/scale/scale_detection.h"
#include "engine/scale/scale_search.h"
#include "scale_reference.h"
#include "vector_builds.h"
#include "../scale_test_images.h"

namespace quarvel {
namespace {

using namespace test_images;

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

void expect_same_search(const ScaleSearch& actual, const ScaleSearch& expected) {
  EXPECT_EQ(actual.scale, expected.scale);
  EXPECT_EQ(actual.phase_x, expected.phase_x);
  EXPECT_EQ(actual.phase_y, expected.phase_y);
  ASSERT_EQ(actual.candidates.size(), expected.candidates.size());
  for (std::size_t i = 0; i < expected.candidates.size(); ++i) {
    const ScaleCandidate& a = actual.candidates[i];
    const ScaleCandidate& e = expected.candidates[i];
    SCOPED_TRACE(testing::Message() << "scale " << e.scale);
    EXPECT_EQ(a.scale, e.scale);
    EXPECT_EQ(a.phase_x, e.phase_x);
    EXPECT_EQ(a.phase_y, e.phase_y);
    EXPECT_EQ(bits(a.uniformity), bits(e.uniformity)) << a.uniformity << " vs " << e.uniformity;
    EXPECT_EQ(bits(a.spectral), bits(e.spectral)) << a.spectral << " vs " << e.spectral;
  }
  ASSERT_EQ(actual.fits.size(), expected.fits.size());
  for (std::size_t i = 0; i < expected.fits.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "fit of scale " << expected.fits[i].scale);
    EXPECT_EQ(actual.fits[i], expected.fits[i]) << actual.fits[i].fit << " vs " << expected.fits[i].fit;
  }
  EXPECT_EQ(bits(actual.confidence), bits(expected.confidence));
  EXPECT_EQ(actual.exact, expected.exact);
}

struct Case {
  const char* name;
  RgbaImage image;
};

std::vector<Case> cases() {
  std::vector<Case> list;
  list.push_back({"1x1", solid(1, 1, kWhite)});
  list.push_back({"3x2 noise", noise(3, 2, 1)});
  list.push_back({"19x19 sprite", shaped_sprite(19, 19, 2)});
  list.push_back({"20x21 noise", noise(20, 21, 3)});
  list.push_back({"32x32 native sprite", shaped_sprite(32, 32, 4)});
  list.push_back({"64x64 native sprite", shaped_sprite(64, 64, 5)});
  list.push_back({"64x48 noise", noise(64, 48, 6)});
  list.push_back({"97x211 mixed alpha", mixed_alpha_art(97, 211, 7)});
  list.push_back({"333x129 4x sprite on a canvas", placed(upscale(shaped_sprite(60, 25, 8), 4), 333, 129, 45, 14)});
  list.push_back({"641x479 noise", noise(641, 479, 9)});
  list.push_back({"768x768 8x sprite", upscale(shaped_sprite(96, 96, 10), 8)});
  list.push_back({"769x771 7x sprite, odd", placed(upscale(shaped_sprite(109, 110, 11), 7), 769, 771, 3, 1)});
  list.push_back({"1000x37 5x bands", upscale(sprite(200, 7, 12), 5)});
  // Wider than one strip of the profile pass, rows repeated.
  list.push_back({"4500x30 3x bands", upscale(sprite(1500, 10, 15), 3)});
  // Too wide for the bounds' rolling table: every phase is measured.
  list.push_back({"300000x12 3x bands", upscale(sprite(100000, 4, 16), 3)});
  list.push_back({"2048x2048 4x art", upscale(sprite(512, 512, 13), 4)});
  list.push_back({"2048x2048 tiled 8x sprite", tiled(upscale(shaped_sprite(32, 32, 14), 8), 2048, 2048)});
  // Exact but for one pixel near the bottom: the grid test reads every run first.
  list.push_back({"600x600 6x sprite, one pixel off", with_pixel(upscale(sprite(100, 100, 17), 6), 301, 590, kWhite)});
  list.push_back({"400x300 2x art", upscale(sprite(200, 150, 18), 2)});
  // Not exact: the grid fits decide, and the codec's grid is checked for flat blocks.
  list.push_back({"288x240 soft 12x sprite", gaussian_blur(upscale(sprite(24, 20, 19), 12), 0.8)});
  list.push_back({"320x240 JPEG 8x sprite on the codec's grid", jpeg_round_trip(upscale(sprite(40, 30, 20), 8), 85)});
  list.push_back(
      {"213x163 JPEG 5x sprite", jpeg_round_trip(placed(upscale(sprite(40, 30, 21), 5), 213, 163, 7, 9, kWhite), 85)});
  list.push_back({"320x240 smooth colours as JPEG", jpeg_round_trip(smooth_colours(320, 240), 60)});
  // 16 wide: the rows alone show the grid.
  list.push_back({"16x120 4x sprite, one pixel off", with_pixel(upscale(sprite(4, 30, 22), 4), 1, 53, {1, 2, 3, 255})});
  return list;
}

TEST(ScaleFastPath, MatchesThePlainAlgorithmValueForValue) {
  // Parallel searches use the worker threads only once they run: start them.
  parallel_for(2, [](std::size_t) {});
  ASSERT_TRUE(workers_running());
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const RgbaImage trimmed = reference::trim(c.image);
    const ScaleSearch spectral = reference::spectral_search(trimmed);
    const ScaleSearch expected = reference::find_scale(trimmed);
    const ScaleDetectionResult detected = reference::detect_scale(c.image);
    for (VectorBuild build : test_vectors::runnable_vector_builds()) {
      SCOPED_TRACE(test_vectors::name_of(build));
      const test_vectors::VectorBuildLimit limit(build);
      ASSERT_EQ(vector_build_in_use(), build);
      for (Execution e : {Execution::Sequential, Execution::Parallel}) {
        SCOPED_TRACE(e == Execution::Sequential ? "sequential" : "parallel");
        expect_same_search(spectral_scale_search(trimmed, e), spectral);
        expect_same_search(find_scale(trimmed, e), expected);
        expect_same_search(find_grid_and_scale(trimmed, e).search, expected);
        const ScaleDetectionResult r = detect_scale(c.image, e);
        EXPECT_EQ(r.detected_scale, detected.detected_scale);
        EXPECT_EQ(r.grid_detected, detected.grid_detected);
        EXPECT_EQ(bits(r.confidence), bits(detected.confidence));
        EXPECT_EQ(r.is_ai_upscaled, detected.is_ai_upscaled);
        EXPECT_EQ(r.dimensions, detected.dimensions);
        EXPECT_EQ(r.estimated_native_size, detected.estimated_native_size);
      }
    }
  }
}

}  // namespace
}  // namespace quarvel
