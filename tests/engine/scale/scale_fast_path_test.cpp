// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's scale detection against the plain algorithm (scale_reference.h):
// the same exact grids, the same spectral scale, phases, uniformity and spectral
// values, flags and confidence, to the bit, sequential and parallel, on images of
// every kind of size.
#include <gtest/gtest.h>

#include <bit>
#include <optional>

#include "engine/scale/cpu_features.h"
#include "engine/scale/scale_detection.h"
#include "engine/scale/scale_search.h"
#include "scale_reference.h"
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
}

struct Case {
  const char* name;
  RgbaImage image;
};

RgbaImage with_pixel(RgbaImage image, std::uint32_t x, std::uint32_t y, Rgba colour) {
  image.set(x, y, colour);
  return image;
}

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
  return list;
}

// Restores the widest vector build when a test that narrowed it ends.
struct VectorBuildLimit {
  explicit VectorBuildLimit(VectorBuild widest) { widest_vector_build_allowed = widest; }
  ~VectorBuildLimit() { widest_vector_build_allowed = VectorBuild::Avx512; }
};

const char* name_of(VectorBuild build) {
  switch (build) {
    case VectorBuild::Avx512: return "AVX-512 build";
    case VectorBuild::Avx2: return "AVX2 build";
    case VectorBuild::Baseline: return "baseline build";
  }
  return "";
}

TEST(ScaleFastPath, MatchesThePlainAlgorithmValueForValue) {
  // Parallel searches use the worker threads only once they run: start them.
  parallel_for(2, [](std::size_t) {});
  ASSERT_TRUE(workers_running());
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const RgbaImage trimmed = reference::trim(c.image);
    const ScaleSearch expected = reference::find_scale(trimmed);
    const std::optional<reference::Grid> exact = reference::exact_grid(trimmed);
    const ScaleDetectionResult detected = reference::detect_scale(c.image);
    for (VectorBuild build : {VectorBuild::Avx512, VectorBuild::Avx2, VectorBuild::Baseline}) {
      if ((build == VectorBuild::Avx512 && !cpu_has_avx512()) || (build == VectorBuild::Avx2 && !cpu_has_avx2()))
        continue;
      SCOPED_TRACE(name_of(build));
      const VectorBuildLimit limit(build);
      for (Execution e : {Execution::Sequential, Execution::Parallel}) {
        SCOPED_TRACE(e == Execution::Sequential ? "sequential" : "parallel");
        expect_same_search(spectral_scale_search(trimmed, e), expected);
        const ScaleSearch found = find_scale(trimmed, e);
        ASSERT_EQ(found.exact, exact.has_value());
        if (exact) {
          EXPECT_EQ(found.scale, exact->scale);
          EXPECT_EQ(grid_offsets(trimmed, found), (GridOffsets{exact->offset_x, exact->offset_y}));
        } else {
          expect_same_search(found, expected);
        }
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
