// SPDX-License-Identifier: GPL-3.0-or-later
// block_uniformity in each vector build the processor has, chosen one at a time,
// against the baseline build and the plain definition, to the bit. Built without
// optimisation, this shows a vector that crosses a call between code built for
// different targets.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "engine/scale/scale_search.h"
#include "scale_reference.h"
#include "vector_builds.h"
#include "../scale_test_images.h"

namespace quarvel {
namespace {

using namespace test_images;

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// The pixels of a view as an image of their own.
RgbaImage copy_of(ImageView view) {
  RgbaImage copy(view.width, view.height);
  for (std::uint32_t y = 0; y < view.height; ++y)
    std::memcpy(copy.pixels.data() + std::size_t{y} * view.width * 4, view.row(y), std::size_t{view.width} * 4);
  return copy;
}

float uniformity_in(VectorBuild build, ImageView image, std::uint32_t s, std::uint32_t px, std::uint32_t py) {
  const test_vectors::VectorBuildLimit limit(build);
  EXPECT_EQ(vector_build_in_use(), build);
  return block_uniformity(image, s, px, py);
}

TEST(BlockUniformity, EveryVectorBuildGivesTheBaselineBits) {
  const RgbaImage wide = noise(300, 200, 9);
  struct Case {
    const char* name;
    ImageView view;
  };
  const RgbaImage images[] = {noise(7, 5, 1),
                              noise(40, 4, 2),
                              mixed_alpha_art(150, 130, 3),
                              mixed_alpha_art(97, 211, 4),
                              upscale(sprite(30, 30, 5), 5),
                              checkerboard(96, 96, 6),
                              RgbaImage(60, 60),
                              placed(upscale(shaped_sprite(40, 30, 7), 6), 300, 260, 17, 9),
                              noise(640, 480, 8)};
  std::vector<Case> cases;
  for (const RgbaImage& image : images) cases.push_back({"", image});
  // Rows further apart than the image is wide.
  cases.push_back({"crop", ImageView(wide).crop(13, 7, 181, 150)});

  for (const Case& c : cases) {
    const RgbaImage plain = copy_of(c.view);
    for (std::uint32_t s : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 15u, 16u, 17u, 20u, 23u, 33u})
      for (auto [px, py] : {std::pair{0u, 0u}, {1u, 2u}, {s - 1, 3u}, {5u, s + 1}}) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.view.width << "x" << c.view.height << " s=" << s
                                        << " phase " << px << "," << py);
        const float baseline = uniformity_in(VectorBuild::Baseline, c.view, s, px, py);
        ASSERT_EQ(bits(baseline), bits(reference::uniformity(plain, s, px, py)));
        // One-pixel blocks never hold two opaque pixels.
        if (s == 1) {
          ASSERT_EQ(bits(baseline), bits(kNoBlocks));
        }
        for (VectorBuild build : test_vectors::runnable_vector_builds())
          EXPECT_EQ(bits(uniformity_in(build, c.view, s, px, py)), bits(baseline)) << test_vectors::name_of(build);
      }
  }
}

}  // namespace
}  // namespace quarvel
