// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/scale_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "engine/scale/grid_lines.h"
#include "engine/scale/phase_bounds.h"
#include "engine/scale/spectrum.h"
#include "scale_reference.h"
#include "../scale_test_images.h"

namespace quarvel {
namespace {

using namespace test_images;

// Candidates come back in ascending scale order from 3 to 20, so candidates[k] is scale k + 3;
// later tests rely on this when they read candidates[1] for scale 4 or candidates[11 - 3] for
// scale 11. ASSERT_EQ here leaves only this helper, so the caller's own checks still run.
void expect_all_scales(const ScaleSearch& search) {
  ASSERT_EQ(search.candidates.size(), 18u);
  for (std::size_t i = 0; i < 18; ++i) EXPECT_EQ(search.candidates[i].scale, 3 + i);
}

// With no edges anywhere, every candidate's spectral value is 0. The choice then falls back to
// scale 8 at phase 0. The solid image still has whole flat blocks, so its uniformity is 0. A 1x1
// image or a fully transparent one has no block with two opaque pixels, so it reports kNoBlocks.
TEST(FindScale, WithoutSpectralEvidenceFallsBackToEightAtPhaseZero) {
  struct Case {
    const char* name;
    RgbaImage image;
    float uniformity;  // of every candidate
  };
  const Case cases[] = {
      {"uniform 64x64", solid(64, 64, {90, 120, 30, 255}), 0.0f},
      {"1x1", solid(1, 1, kWhite), kNoBlocks},
      {"transparent", RgbaImage(100, 60), kNoBlocks},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScaleSearch search = find_scale(c.image);
    EXPECT_FALSE(search.exact);  // no change at all: no exact grid
    EXPECT_EQ(search.scale, 8u);
    EXPECT_EQ(search.phase_x, 0u);
    EXPECT_EQ(search.phase_y, 0u);
    expect_all_scales(search);
    for (const auto& candidate : search.candidates) {
      EXPECT_EQ(candidate.spectral, 0.0f);
      EXPECT_EQ(candidate.uniformity, c.uniformity);
      EXPECT_EQ(candidate.phase_x, 0u);  // ties keep the first phase visited
      EXPECT_EQ(candidate.phase_y, 0u);
    }
  }
}

// Square edges every 4 pixels give the scale-4 spectrum its peak. The margin-relative phase is
// then converted back to an edge offset: (13 + 3) % 4 = 0.
TEST(SpectralScaleSearch, CheckerboardOfFourFindsFourAtTheMarginRelativePhase) {
  const RgbaImage board = checkerboard(80, 80, 4);
  const ScaleSearch search = spectral_scale_search(board);
  EXPECT_EQ(search.scale, 4u);
  // The margin is 13 pixels and 13 + 3 is a multiple of 4.
  EXPECT_EQ(search.phase_x, 3u);
  EXPECT_EQ(search.phase_y, 3u);
  // The offsets are measured from the image edge, not from the margin, so phase 3 with margin 13
  // maps to offset 0 on both axes.
  EXPECT_EQ(grid_offsets(board, search), (GridOffsets{0, 0}));
  expect_all_scales(search);
  EXPECT_EQ(search.candidates[1].uniformity, 0.0f);  // scale 4: perfectly flat blocks
}

// Squares of 6 are also whole, flat blocks of 3. The chooser keeps 3 because a multiple never
// displaces a smaller peak, even though scale 6 (candidates[3]) scores higher spectrally than
// scale 3 (candidates[0]).
TEST(SpectralScaleSearch, CheckerboardOfSixPrefersThreeOverItsMultiple) {
  const ScaleSearch search = spectral_scale_search(checkerboard(96, 96, 6));
  EXPECT_EQ(search.scale, 3u);
  EXPECT_GT(search.candidates[3].spectral, search.candidates[0].spectral);  // 6 leads spectrally
}

// A 12-pixel-wide image yields an empty column spectrum, so the scale-5 evidence (candidates[2])
// must come from the row profile alone.
TEST(SpectralScaleSearch, NarrowImageSearchesOnTheRowsAlone) {
  // 12 × 200 of horizontal bands 5 rows high: no column spectrum at all.
  RgbaImage bands(12, 200);
  for (std::uint32_t y = 0; y < 200; ++y)
    for (std::uint32_t x = 0; x < 12; ++x) bands.set(x, y, (y / 5) % 2 ? kWhite : Rgba{200, 30, 30, 255});
  // This checks the premise of the test, that the columns contribute nothing.
  EXPECT_TRUE(magnitude_spectrum(edge_profiles(bands, row_runs(bands)).columns).empty());
  const ScaleSearch search = spectral_scale_search(bands);
  expect_all_scales(search);
  EXPECT_GT(search.candidates[2].spectral, 0.0f);  // scale 5 carried by the rows
}

// Horizontal bands `height` rows high, the first starting at row `first`.
RgbaImage bands(std::uint32_t w, std::uint32_t h, std::uint32_t height, std::uint32_t first) {
  RgbaImage image(w, h);
  // Rows before `first` give a quotient of 0 and stay black, and each band of `height` rows
  // follows. For height 7 and first 3, rows 0 to 2 compute (y + 4) / 7 = 0 and are black, while
  // rows 3 to 9 give 1 and are white.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) image.set(x, y, ((y + height - first) / height) % 2 ? kWhite : kBlack);
  return image;
}

// An exact grid returns its largest block size, so the "composite 9" and "composite 16" cases
// expect 9 and 16 rather than a divisor. It returns no spectral candidates, and
// find_grid_and_scale must carry the same search.
TEST(FindScale, AnExactUpscaleGetsTheLargestBlockSizeOfItsGrid) {
  // A transparent block whose pixels keep different colours is still one block.
  RgbaImage clear_colours = upscale(placed(sprite(6, 5, 9), 8, 7, 1, 1), 4);
  // This gives the top-left 4x4 block alpha 0 and reds of 0, 60, 120 and 180 across its columns;
  // the case still expects scale 4.
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) clear_colours.set(x, y, {static_cast<std::uint8_t>(x * 60), 9, 9, 0});
  struct Case {
    const char* name;
    RgbaImage image;
    std::uint32_t scale;
    GridOffsets offsets;  // from the image's edge
  };
  // The "24" case lies outside the 3 to 20 candidate list, so only the exact-grid path can report
  // it. The bands case expects a y offset equal to `first`, which is 3.
  const Case cases[] = {
      {"prime 7, grid offset in x", placed(upscale(sprite(9, 8, 1), 7), 80, 56, 3, 0), 7, {3, 0}},
      {"prime 13, grid offset in y", placed(upscale(sprite(5, 6, 2), 13), 65, 90, 0, 5), 13, {0, 5}},
      {"composite 6, offset on both axes", placed(upscale(sprite(10, 9, 3), 6), 70, 60, 4, 1), 6, {4, 1}},
      {"composite 9", upscale(sprite(7, 7, 4), 9), 9, {0, 0}},
      {"composite 16", placed(upscale(sprite(4, 5, 5), 16), 70, 90, 2, 9), 16, {2, 9}},
      {"24, beyond the spectral range", upscale(sprite(4, 3, 6), 24), 24, {0, 0}},
      {"96 x 96 checkerboard of 6", checkerboard(96, 96, 6), 6, {0, 0}},
      {"80 x 80 checkerboard of 4", checkerboard(80, 80, 4), 4, {0, 0}},
      {"thin sprite of one block row", upscale(sprite(15, 1, 7), 5), 5, {0, 0}},
      {"changes in y only", bands(12, 200, 7, 3), 7, {0, 3}},
      {"transparent pixels of different colours", clear_colours, 4, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScaleSearch search = find_scale(c.image);
    EXPECT_TRUE(search.exact);
    // An exact result carries no candidates, so the spectral search is not part of this result.
    EXPECT_TRUE(search.candidates.empty());
    EXPECT_EQ(search.scale, c.scale);
    EXPECT_EQ(grid_offsets(c.image, search), c.offsets);
    EXPECT_EQ(find_grid_and_scale(c.image).search, search);
  }
}

// Without an exact grid, the candidates equal those of spectral_scale_search, and there is one fit
// for each of the 18 candidate scales. Confidence rises above kUpscaledConfidence only when some
// scale's grid lines prove it; otherwise the spectral choice stands unchanged.
TEST(FindScale, AnImageWithoutAnExactGridIsJudgedByItsGridLines) {
  // A default-constructed image is the fully transparent case, as in the fallback test above.
  const RgbaImage half(60, 40);
  struct Case {
    const char* name;
    RgbaImage image;
    std::uint32_t proven;  // the scale that its grid lines prove, 0 for none
  };
  const Case cases[] = {
      // The lines of 4 (and 6, 8, ...) are every other line of the grid of 2.
      {"every change on a grid of 2", upscale(sprite(30, 20, 1), 2), 0},
      {"one pixel off the grid", with_pixel(upscale(sprite(12, 10, 2), 5), 31, 17, kWhite), 5},
      {"one pixel off in a repeated row", with_pixel(upscale(sprite(12, 10, 3), 5), 30, 48, kWhite), 5},
      {"a single change has no gap", placed(solid(30, 40, kWhite), 60, 40, 30, 0, kBlack), 0},
      {"flat", solid(64, 64, kWhite), 0},
      {"fully transparent", half, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ScaleSearch search = find_scale(c.image);
    const ScaleSearch spectral = spectral_scale_search(c.image);
    EXPECT_FALSE(search.exact);
    EXPECT_EQ(search.candidates, spectral.candidates);
    EXPECT_EQ(search.fits.size(), 18u);
    EXPECT_EQ(find_grid_and_scale(c.image).search, search);
    EXPECT_EQ(search.confidence > kUpscaledConfidence, c.proven != 0);
    if (c.proven) {
      EXPECT_EQ(search.scale, c.proven);
      // Fits are indexed by scale minus kMinCandidateScale, and the reported confidence is that
      // fit's confidence.
      EXPECT_EQ(search.confidence, fit_confidence(search.fits[c.proven - kMinCandidateScale].fit));
      EXPECT_EQ(grid_offsets(c.image, search), (GridOffsets{0, 0}));
    } else {
      // Without a proven grid the spectral search's choice stays.
      EXPECT_EQ(search.scale, spectral.scale);
      EXPECT_EQ(search.phase_x, spectral.phase_x);
      EXPECT_EQ(search.phase_y, spectral.phase_y);
    }
  }
}

TEST(SpectralScaleSearch, RefinementAroundPhaseZeroWrapsModuloTheScale) {
  // An 11x sprite whose grid lies at margin-relative phase 10 in x: of the coarse
  // phases 0, 3, 6 and 9, phase 0 measures flattest, and 10 lies next to it only
  // modulo 11.
  const RgbaImage art = upscale(shaped_sprite(23, 21, 3), 11);
  // The art is placed 10 pixels in on each axis, inside a canvas 13 wider and 11 taller.
  const RgbaImage image = placed(art, art.width + 13, art.height + 11, 10, 10);
  // This is a precondition, that coarse phase 0 beats phase 9. The refinement must therefore step
  // from 0 down to 10 by wrapping modulo 11 to reach the zero-uniformity phase.
  ASSERT_LT(block_uniformity(image, 11, 0, 3), block_uniformity(image, 11, 9, 3));
  const ScaleSearch search = spectral_scale_search(image);
  EXPECT_EQ(search.candidates[11 - 3].phase_x, 10u);
  EXPECT_EQ(search.candidates[11 - 3].uniformity, 0.0f);
  EXPECT_EQ(search.scale, 11u);
  EXPECT_EQ(grid_offsets(image, search), (GridOffsets{10, 10}));
}

// This builds the profiles from their definition and compares them exactly with edge_profiles in
// both execution modes.
TEST(EdgeProfiles, MatchTheDefinitionOnMixedAlpha) {
  // The widest image spans several column strips of the profile pass.
  for (const RgbaImage& image : {mixed_alpha_art(150, 130, 1), mixed_alpha_art(9, 40, 2), mixed_alpha_art(300, 1, 3),
                                 mixed_alpha_art(70001, 3, 4)}) {
    SCOPED_TRACE(testing::Message() << image.width << "x" << image.height);
    const std::size_t w = image.width, h = image.height;
    // Column entry x + 1 counts the pair (x, x + 1), and row entry y counts the pair (y - 1, y).
    // Entry 0 on each axis therefore counts no pairs and stays 0.
    std::vector<std::uint32_t> ex(w), cx(w), ey(h), cy(h);
    auto count = [&](Rgba a, Rgba b, std::uint32_t& pairs, std::uint32_t& edges) {
      // A pair counts only when both pixels have alpha above 128.
      if (a[3] <= 128 || b[3] <= 128) return;
      ++pairs;
      // The uint8 channels are promoted to int before subtracting, so the differences can be
      // negative before std::abs. A largest channel gap of 3 is an edge; a gap of 2 is not.
      if (std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])}) > 2) ++edges;
    };
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x + 1 < w; ++x) count(image.get(x, y), image.get(x + 1, y), cx[x + 1], ex[x + 1]);
    for (std::uint32_t y = 1; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) count(image.get(x, y - 1), image.get(x, y), cy[y], ey[y]);
    auto fractions = [](const auto& e, const auto& c) {
      std::vector<float> f(e.size(), 0.0f);
      for (std::size_t i = 0; i < e.size(); ++i)
        if (c[i]) f[i] = static_cast<float>(e[i]) / static_cast<float>(c[i]);
      return f;
    };
    for (Execution e : {Execution::Sequential, Execution::Parallel}) {
      const EdgeProfiles p = edge_profiles(image, row_runs(image), e);
      EXPECT_EQ(p.columns, fractions(ex, cx));
      EXPECT_EQ(p.rows, fractions(ey, cy));
    }
  }
}

TEST(HarmonicScore, IsZeroForAnEmptySpectrumAndAveragesWeightedHarmonics) {
  // An empty spectrum scores 0.
  EXPECT_EQ(harmonic_score({}, 12, 4), 0.0f);
  // n = 40, h = 10: harmonics t = 4, 8, 12, 16, then 20 ≥ n/2 stops the walk.
  std::vector<float> spectrum(40, 0.0f);
  spectrum[4] = 2.0f;
  spectrum[9] = 4.0f;     // neighbour of t = 8
  spectrum[20] = 100.0f;  // not below n/2: never read
  // Each harmonic k contributes the value at its bin, or at a neighbouring bin, divided by k. Bin
  // 9 supplies 4 for t = 8, which weighs 4 / 2, and the sum is averaged over the four harmonics.
  const double expected = (2.0 + 4.0 / 2 + 0.0 / 3 + 0.0 / 4) / 4;
  EXPECT_EQ(harmonic_score(spectrum, 40, 10), static_cast<float>(expected));
  // h = 30: t = round(1.333) = 1, round(2.667) = 3, 4, round(5.333) = 5, round(6.667) = 7, 8.
  std::vector<float> ones(40, 1.0f);
  // Every bin holds 1, so each of the six harmonics contributes 1 / k before averaging.
  EXPECT_EQ(harmonic_score(ones, 40, 30),
            static_cast<float>((1.0 + 1.0 / 2 + 1.0 / 3 + 1.0 / 4 + 1.0 / 5 + 1.0 / 6) / 6));
}

TEST(BlockUniformity, IsTheMeanPerBlockColourVarianceOfOpaquePixels) {
  // 60 × 60, margin 10, scale 20: exactly 2 × 2 blocks in the central region.
  RgbaImage halves(60, 60);
  for (std::uint32_t y = 0; y < 60; ++y)
    for (std::uint32_t x = 0; x < 60; ++x) halves.set(x, y, (x % 20) < 10 ? kWhite : kBlack);
  // Each 20-pixel block is half 0 and half 255 in every channel. The mean is 127.5, so the
  // variance is 127.5².
  EXPECT_NEAR(block_uniformity(halves, 20, 0, 0), 127.5f * 127.5f, 0.1f);  // float summation

  // Pixels with alpha 128 or less do not count: what is left of each block is flat.
  RgbaImage half_clear = halves;
  for (std::uint32_t y = 0; y < 60; ++y)
    for (std::uint32_t x = 0; x < 60; ++x)
      if ((x % 20) >= 10) half_clear.set(x, y, {0, 0, 0, 128});
  EXPECT_EQ(block_uniformity(half_clear, 20, 0, 0), 0.0f);

  // Fewer than two whole blocks across, or no block with two opaque pixels: MAX.
  EXPECT_EQ(block_uniformity(halves, 21, 0, 0), kNoBlocks);
  RgbaImage lone(60, 60);
  lone.set(15, 15, kWhite);
  EXPECT_EQ(block_uniformity(lone, 20, 0, 0), kNoBlocks);
}

// bit_cast compares the raw bits, so even a float that EXPECT_EQ would accept, such as -0 against
// 0, fails here. The phase list includes px = s - 1, py = s + 1 and px = 5 at scales 1 to 4 and 5,
// which exercises the modulo handling. Scales outside the candidate range are covered too.
TEST(BlockUniformity, MatchesThePlainDefinitionBitForBit) {
  const RgbaImage images[] = {mixed_alpha_art(150, 130, 1),
                              mixed_alpha_art(97, 211, 2),
                              mixed_alpha_art(400, 35, 3),
                              upscale(sprite(30, 30, 4), 5),
                              noise(7, 5, 5),
                              noise(40, 4, 6)};
  for (const auto& image : images)
    for (std::uint32_t s : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 12u, 16u, 19u, 20u, 23u})
      for (auto [px, py] : {std::pair{0u, 0u}, {1u, 2u}, {s - 1, 3u}, {5u, s + 1}}) {
        SCOPED_TRACE(testing::Message() << image.width << "x" << image.height << " s=" << s << " phase " << px << ","
                                        << py);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(block_uniformity(image, s, px, py)),
                  std::bit_cast<std::uint32_t>(reference::uniformity(image, s, px, py)));
      }
}

// For every candidate scale and all s × s phase pairs, the bound brackets the reference value. The
// bound is exact only for kNoBlocks or 0; elsewhere its width stays below 0.1% of the value. The
// same holds in both execution modes.
TEST(PhaseBounds, HoldEveryPhasesValueAndKnowTheSettledOnes) {
  const RgbaImage images[] = {mixed_alpha_art(150, 130, 1),
                              noise(97, 61, 2),
                              placed(upscale(shaped_sprite(40, 30, 3), 6), 300, 260, 17, 9),
                              checkerboard(96, 96, 6),
                              solid(64, 64, kWhite),
                              RgbaImage(50, 40),
                              noise(700, 30, 4)};
  for (const auto& image : images)
    for (Execution e : {Execution::Sequential, Execution::Parallel}) {
      SCOPED_TRACE(testing::Message() << image.width << "x" << image.height);
      const PhaseBounds bounds = PhaseBounds::measure(image, row_runs(image), e);
      for (std::uint32_t s = kMinCandidateScale; s <= kMaxCandidateScale; ++s)
        for (std::uint32_t py = 0; py < s; ++py)
          for (std::uint32_t px = 0; px < s; ++px) {
            const float value = reference::uniformity(image, s, px, py);
            const UniformityBound b = bounds.bound(s, px, py);
            ASSERT_LE(b.lower, value) << "s=" << s << " phase " << px << "," << py;
            ASSERT_GE(b.upper, value) << "s=" << s << " phase " << px << "," << py;
            // No blocks and all-flat blocks are known exactly; others need the pixels.
            if (value == kNoBlocks || value == 0.0f) {
              ASSERT_TRUE(b.exact.has_value());
              ASSERT_EQ(*b.exact, value);
            } else {
              ASSERT_FALSE(b.exact.has_value());
              ASSERT_LT(b.upper - b.lower, 1e-3 * value);  // tight enough to settle most phases
            }
          }
    }
}

TEST(BlockUniformity, PhasesAreTakenModuloTheScale) {
  const RgbaImage art = upscale(sprite(30, 30, 5), 4);
  for (std::uint32_t scale : {3u, 4u, 7u}) {
    SCOPED_TRACE(scale);
    // A phase of s equals phase 0, and a phase of 2s + 1 equals phase 1.
    EXPECT_EQ(block_uniformity(art, scale, scale, 1), block_uniformity(art, scale, 0, 1));
    EXPECT_EQ(block_uniformity(art, scale, 2, 2 * scale + 1), block_uniformity(art, scale, 2, 1));
  }
}

ScaleCandidate candidate(std::uint32_t scale, float spectral, float uniformity = 1.0f) {
  // The phase_x of scale - 1 lets the ChooseScale tests check that the chosen candidate's phase
  // reaches the search.
  return {scale, scale - 1, 0, uniformity, spectral};
}

// 18 candidates with equal uniformity (uniformity term 0.5) and the given spectral values.
std::vector<ScaleCandidate> with_spectral(std::initializer_list<std::pair<std::uint32_t, float>> values) {
  std::vector<ScaleCandidate> list;
  for (std::uint32_t s = 3; s <= 20; ++s) list.push_back(candidate(s, 0.0f));
  // The list index is the scale minus 3.
  for (auto [scale, spectral] : values) list[scale - 3].spectral = spectral;
  return list;
}

TEST(ChooseScale, ALargerPeakDisplacesOnlyWhenClearlyHigherAndNotAMultiple) {
  struct Case {
    const char* name;
    std::vector<ScaleCandidate> candidates;
    std::uint32_t expected;
  };
  // A spectral term s gives the combined score √(0.5·s); the threshold is 0.8·√0.5,
  // reached from s = 0.64. 1.0 against 0.65 is a ratio of 1.24, against 0.70 of 1.195.
  const Case cases[] = {
      {"higher non-multiple wins", with_spectral({{3, 0.65f}, {4, 1.0f}}), 4},
      {"ratio below 1.2 keeps the smaller", with_spectral({{3, 0.70f}, {4, 1.0f}}), 3},
      {"a multiple never displaces", with_spectral({{3, 0.65f}, {6, 1.0f}}), 3},
      {"below the threshold is no peak", with_spectral({{3, 0.60f}, {4, 1.0f}}), 4},
      // 5 would beat 3 but not 4, which displaced 3 first.
      {"comparison is with the current choice", with_spectral({{3, 0.65f}, {4, 1.0f}, {5, 1.0f}}), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The candidates are walked in ascending scale. Each peak is compared with the current choice,
    // so in the last case 5 only ties 4, after 4 has already displaced 3.
    const ScaleSearch search = choose_scale(c.candidates);
    EXPECT_EQ(search.scale, c.expected);
    EXPECT_EQ(search.phase_x, c.expected - 1);
    EXPECT_EQ(search.candidates, c.candidates);
  }
}

TEST(ChooseScale, FiniteUniformityOutweighsUnmeasuredCandidates) {
  // Scale 10 is flat but spectrally weak; the unmeasured ones get a term of 0.05.
  std::vector<ScaleCandidate> list;
  // All scales here except 10 are unmeasured (kNoBlocks) despite a spectral value of 1.0. Scale 10
  // has uniformity 0 and spectral 0.2, and it still wins.
  for (std::uint32_t s = 3; s <= 20; ++s) list.push_back(candidate(s, 1.0f, kNoBlocks));
  list[10 - 3] = candidate(10, 0.2f, 0.0f);
  EXPECT_EQ(choose_scale(list).scale, 10u);
}

TEST(SelectPeaks, KeepsCandidatesAtOrAboveTheThresholdWithTheirPositions) {
  const std::vector<ScaleCandidate> list = {candidate(3, 1), candidate(4, 1), candidate(5, 1)};
  const std::vector<float> combined = {0.5f, 0.8f, 0.79f};
  // The threshold is inclusive: at 0.5 the first value, exactly 0.5, is kept, so all three remain.
  // At 0.8 only position 1 survives, because 0.79 falls below.
  const auto peaks = select_peaks(list, combined, 0.5f);
  ASSERT_EQ(peaks.size(), 3u);
  const auto high = select_peaks(list, combined, 0.8f);
  ASSERT_EQ(high.size(), 1u);
  // Position is the index in the input list, not the scale.
  EXPECT_EQ(high[0].position, 1u);
  EXPECT_EQ(high[0].candidate.scale, 4u);
}

// Parallel and sequential searches must agree exactly, including on noise with many near ties,
// where a different summation order could change the choice.
TEST(SpectralScaleSearch, ParallelSearchGivesTheSequentialCandidatesBitForBit) {
  const RgbaImage images[] = {
      mixed_alpha_art(260, 240, 7),
      upscale(sprite(40, 30, 1), 4),
      placed(upscale(sprite(17, 23, 2), 7), 200, 190, 13, 29),
      checkerboard(96, 96, 6),
      sprite(120, 90, 9),  // noise: no clear scale, many near ties
      solid(64, 64, kWhite),
  };
  for (const auto& image : images) {
    const ScaleSearch sequential = spectral_scale_search(image, Execution::Sequential);
    const ScaleSearch parallel = spectral_scale_search(image, Execution::Parallel);
    EXPECT_EQ(parallel, sequential);
  }
}

}  // namespace
}  // namespace quarvel
