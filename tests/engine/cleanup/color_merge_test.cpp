// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cleanup/color_merge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "../scale/vector_builds.h"

namespace quarvel {
namespace {

// Converts through the same srgb_to_lab that the merge uses, so the distances these tests assert
// are the distances the merge compares.
Lab lab_of(Rgb c) { return srgb_to_lab(c[0], c[1], c[2]); }
// Alpha 255 makes the pixel visible, so the merge counts its colour.
Rgba opaque(Rgb c) { return {c[0], c[1], c[2], 255}; }
Rgb grey(std::uint8_t v) { return {v, v, v}; }

// One row holding each colour `count` times, in the given order.
RgbaImage strip(const std::vector<std::pair<Rgba, int>>& colours) {
  // The first pass sums the counts to size the single row, so {{x, 1}, {y, 3}} gives a 4 × 1
  // image.
  int n = 0;
  for (const auto& [c, count] : colours) n += count;
  RgbaImage image(static_cast<std::uint32_t>(n), 1);
  // x runs on across all groups, so the colours are laid out left to right in the order they are
  // listed.
  std::uint32_t x = 0;
  for (const auto& [c, count] : colours)
    for (int i = 0; i < count; ++i) image.set(x++, 0, c);
  return image;
}

// The count-weighted mean of two Lab colours, summed as the merge sums them.
Rgb merged(Rgb first, float n1, Rgb second, float n2) {
  // Predicts the pixel a merge should write. merged(c1, 3, c2, 1) weights c1 three times and c2
  // once, divides each Lab channel by 4, then converts back to bytes.
  const Lab a = lab_of(first), b = lab_of(second);
  const float n = n1 + n2;
  return lab_to_srgb({(a.l * n1 + b.l * n2) / n, (a.a * n1 + b.a * n2) / n, (a.b * n1 + b.b * n2) / n});
}

// Builds size × size pixels from six random base colours. Each channel is shifted by noise in
// [-14, 14] and clamped to 0..255, so the image holds many distinct colours in tight groups. The
// seed fixes the result, so repeated calls give equal images.
RgbaImage random_image(std::uint32_t seed, std::uint32_t size) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255), noise(-14, 14), pick(0, 5), alpha(0, 9);
  std::vector<Rgb> bases(6);
  for (Rgb& b : bases) b = {std::uint8_t(byte(rng)), std::uint8_t(byte(rng)), std::uint8_t(byte(rng))};
  RgbaImage image(size, size);
  for (std::uint32_t y = 0; y < size; ++y)
    for (std::uint32_t x = 0; x < size; ++x) {
      const Rgb& b = bases[pick(rng)];
      auto channel = [&](int c) { return std::uint8_t(std::clamp(c + noise(rng), 0, 255)); };
      // Alpha is 0 for one draw in ten, 90 for one in ten and 255 otherwise, which mixes clear,
      // partly visible and opaque pixels.
      const int a = alpha(rng);
      image.set(x, y, {channel(b[0]), channel(b[1]), channel(b[2]), std::uint8_t(a == 0 ? 0 : a == 1 ? 90 : 255)});
    }
  return image;
}

TEST(MergeColors, NoVisiblePixelReportsZerosAndChangesNothing) {
  // Both colours are fully clear, so although their RGB differs there is nothing to count or
  // merge.
  RgbaImage image = strip({{{10, 20, 30, 0}, 3}, {{200, 20, 30, 0}, 2}});
  const RgbaImage before = image;
  EXPECT_EQ(merge_colors_lab(image, 50.0f), (MergeResult{0, 0, 0}));
  EXPECT_EQ(image, before);
}

TEST(MergeColors, ThresholdsThatJoinNothingLeaveTheImageUnchanged) {
  // Zero, negative and NaN thresholds. The distance between distinct colours is positive and any
  // comparison with NaN is false, so no colour joins another and each one founds its own cluster.
  for (const float threshold : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
    RgbaImage image = random_image(7, 48);
    const RgbaImage before = image;
    const MergeResult r = merge_colors_lab(image, threshold);
    EXPECT_EQ(image, before) << threshold;
    // More than 100 colours keeps the equalities below from holding trivially on a nearly empty
    // image.
    EXPECT_GT(r.unique_colors_before, 100u);
    EXPECT_EQ(r.unique_colors_after, r.unique_colors_before);
    EXPECT_EQ(r.clusters_created, r.unique_colors_before);
  }
}

TEST(MergeColors, ColoursAtExactlyTheThresholdMergeIntoTheirWeightedMean) {
  const Rgb c1{200, 40, 40}, c2{190, 50, 45};
  // d is the exact distance between the pair. The threshold d must merge them, and the next float
  // below it (std::nextafter toward zero) must not, which pins the comparison as inclusive.
  const float d = lab_distance(lab_of(c1), lab_of(c2));
  struct Case {
    float threshold;
    bool merges;
  };
  for (const Case c : {Case{d, true}, Case{std::nextafter(d, 0.0f), false}}) {
    // c1 appears three times and c2 once, so c1 is the more frequent colour.
    RgbaImage image = strip({{opaque(c2), 1}, {opaque(c1), 3}});
    const MergeResult r = merge_colors_lab(image, c.threshold);
    SCOPED_TRACE(c.merges);
    if (c.merges) {
      const Rgb mean = merged(c1, 3, c2, 1);
      // If the mean rounded back to c1, a merge that simply kept the founder's colour would pass
      // as well.
      EXPECT_NE(mean, c1);
      EXPECT_EQ(image, strip({{opaque(mean), 4}}));
      EXPECT_EQ(r, (MergeResult{2, 1, 1}));
    } else {
      EXPECT_EQ(image, strip({{opaque(c2), 1}, {opaque(c1), 3}}));
      EXPECT_EQ(r, (MergeResult{2, 2, 2}));
    }
  }
}

TEST(MergeColors, AColourJoinsTheFirstCreatedClusterNotTheNearest) {
  const Rgb a = grey(100), b = grey(130), c = grey(120);
  const float threshold = 9.0f;
  // These three assertions set up the case. a and b are too far apart to share a cluster, and c is
  // within reach of a yet nearer to b, so c landing in a's cluster shows that the first-created
  // cluster wins over the nearest.
  ASSERT_GT(lab_distance(lab_of(a), lab_of(b)), threshold);
  ASSERT_LE(lab_distance(lab_of(a), lab_of(c)), threshold);
  ASSERT_LT(lab_distance(lab_of(b), lab_of(c)), lab_distance(lab_of(a), lab_of(c)));

  // Most frequent first: a founds the first cluster, b the second, c comes last.
  RgbaImage image = strip({{opaque(c), 1}, {opaque(b), 9}, {opaque(a), 10}});
  const MergeResult r = merge_colors_lab(image, threshold);
  const Rgb ac = merged(a, 10, c, 1);
  // b keeps its colour, while the single c pixel and the ten a pixels all take the 10:1 mean.
  EXPECT_EQ(image, strip({{opaque(ac), 1}, {opaque(b), 9}, {opaque(ac), 10}}));
  EXPECT_EQ(r, (MergeResult{3, 2, 2}));
}

TEST(MergeColors, LaterColoursAreComparedWithTheMovedCentre) {
  const Rgb a = grey(100), up = grey(120), down = grey(84);
  const float threshold = 9.0f;
  const Lab la = lab_of(a), lu = lab_of(up);
  // The centre after up joins a, weighted by their counts 4 and 3: each Lab channel is (4·a +
  // 3·up) / 7.
  const Lab moved{(la.l * 4 + lu.l * 3) / 7, (la.a * 4 + lu.a * 3) / 7, (la.b * 4 + lu.b * 3) / 7};
  ASSERT_LE(lab_distance(la, lu), threshold);
  ASSERT_LE(lab_distance(la, lab_of(down)), threshold);     // near the first centre...
  ASSERT_GT(lab_distance(moved, lab_of(down)), threshold);  // ...but not the moved one

  RgbaImage image = strip({{opaque(a), 4}, {opaque(up), 3}, {opaque(down), 1}});
  const MergeResult r = merge_colors_lab(image, threshold);
  EXPECT_EQ(r, (MergeResult{3, 2, 2}));
  // down is the last pixel and stays unmerged, because it was compared with the moved centre and
  // not with a.
  EXPECT_EQ(image.get(7, 0), opaque(down));
  EXPECT_EQ(image.get(0, 0), opaque(merged(a, 4, up, 3)));
}

TEST(MergeColors, AlphaIsNeitherPartOfAColourNorChanged) {
  // RGB (10, 20, 30) at alpha 128 and at 255 is one colour, and opaque (12, 20, 30) is a second.
  // The clear (12, 20, 30, 0) pixel is not counted, so two colours merge into one at threshold 5.
  RgbaImage image =
      strip({{{10, 20, 30, 128}, 1}, {{10, 20, 30, 255}, 1}, {{12, 20, 30, 255}, 1}, {{12, 20, 30, 0}, 1}});
  const MergeResult r = merge_colors_lab(image, 5.0f);
  EXPECT_EQ(r, (MergeResult{2, 1, 1}));
  const Rgba m = image.get(0, 0);
  // The merged RGB is written while each pixel keeps its own alpha, so the first pixel keeps 128.
  EXPECT_EQ(m[3], 128);
  EXPECT_EQ(image.get(1, 0), (Rgba{m[0], m[1], m[2], 255}));
  EXPECT_EQ(image.get(2, 0), (Rgba{m[0], m[1], m[2], 255}));
  EXPECT_EQ(image.get(3, 0), (Rgba{12, 20, 30, 0}));  // clear pixels keep their RGB
}

// The same seeds run at thresholds from 0 to 150, which covers no merging through heavy merging.
// The indexed search must give the same counts and the same pixels as the direct search.
TEST(MergeColors, IndexedSearchMatchesTheDirectSearch) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    for (float threshold : {0.0f, 0.7f, 2.0f, 3.5f, 8.0f, 15.0f, 40.0f, 150.0f}) {
      RgbaImage direct = random_image(seed, 64);
      RgbaImage indexed = direct;
      const MergeResult rd = merge_colors_lab(direct, threshold, ClusterSearch::Direct);
      const MergeResult ri = merge_colors_lab(indexed, threshold, ClusterSearch::Indexed);
      ASSERT_EQ(ri, rd) << "seed " << seed << " threshold " << threshold;
      ASSERT_EQ(indexed, direct) << "seed " << seed << " threshold " << threshold;
    }
  }
}

// Enough colours and pixels that the work is split over threads, and dense enough
// that the grid's lists run past a group of eight; in every vector build.
TEST(MergeColors, ManyDistinctColoursMergeAlikeWithBothSearches) {
  std::mt19937 rng(5);
  RgbaImage image(320, 256);
  // Every byte is random at first. Then each fourth byte, the alpha, is set: indices divisible by
  // 7 give clear pixels and the rest are opaque.
  for (auto& byte : image.pixels) byte = static_cast<std::uint8_t>(rng());
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = i % 7 == 0 ? 0 : 255;
  for (const VectorBuild build : test_vectors::runnable_vector_builds()) {
    // limit is held through the body of the loop, so both searches run under the build being
    // tested.
    const test_vectors::VectorBuildLimit limit(build);
    for (float threshold : {5.0f, 9.0f}) {
      RgbaImage direct = image, indexed = image;
      const MergeResult rd = merge_colors_lab(direct, threshold, ClusterSearch::Direct);
      const MergeResult ri = merge_colors_lab(indexed, threshold, ClusterSearch::Indexed);
      // 81920 pixels of random RGB give well over 60000 distinct colours.
      EXPECT_GT(rd.unique_colors_before, 60000u);
      EXPECT_EQ(ri, rd) << test_vectors::name_of(build) << ", threshold " << threshold;
      EXPECT_EQ(indexed, direct) << test_vectors::name_of(build) << ", threshold " << threshold;
    }
  }
}

TEST(MergeColors, IndexedClustersMatchDirectOnesOverTheWholeGamut) {
  // Colours spread over the whole cube, with counts that make centres move far; the
  // indexed search's scan of a cell's list in every vector build.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255), count(1, 50);
  // Calls cluster_colors directly, with 3000 random Lab colours and counts from 1 to 50.
  std::vector<Lab> colours(3000);
  std::vector<std::uint32_t> counts(colours.size());
  for (std::size_t i = 0; i < colours.size(); ++i) {
    colours[i] = srgb_to_lab(byte(rng), byte(rng), byte(rng));
    counts[i] = static_cast<std::uint32_t>(count(rng));
  }
  for (const VectorBuild build : test_vectors::runnable_vector_builds()) {
    const test_vectors::VectorBuildLimit limit(build);
    for (float threshold : {1.0f, 6.0f, 25.0f, 120.0f}) {
      const ColorClusters d = cluster_colors(colours, counts, threshold, ClusterSearch::Direct);
      const ColorClusters x = cluster_colors(colours, counts, threshold, ClusterSearch::Indexed);
      // Assignments and centres are compared with ==, including the float centres, so the two
      // searches must reach bit-identical values.
      EXPECT_EQ(x.cluster_of, d.cluster_of) << test_vectors::name_of(build) << ", threshold " << threshold;
      EXPECT_EQ(x.centres, d.centres) << test_vectors::name_of(build) << ", threshold " << threshold;
    }
  }
}

}  // namespace
}  // namespace quarvel
