// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/grid_lines.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarvel {
namespace {

// A profile of n entries (entry x at line position x + 1): `line` at the positions
// b ≡ offset (mod period), `rest` elsewhere.
std::vector<float> lines_every(std::size_t n, std::uint32_t period, std::uint32_t offset, float line, float rest = 1) {
  std::vector<float> profile(n, rest);
  for (std::size_t x = 0; x + 1 < n; ++x)
    if ((x + 1) % period == offset) profile[x] = line;
  profile[n - 1] = 0;  // the last entry of a gradient profile is always 0
  return profile;
}

float fit_of(const std::vector<GridFit>& fits, std::uint32_t scale) { return fits[scale - kMinCandidateScale].fit; }

TEST(GridFits, MeasureHowEachScalesLinesHoldTheGradient) {
  // Lines of 10 every 6 pixels from offset 2, and 1 between them.
  const std::vector<GridFit> fits = grid_fits({lines_every(120, 6, 2, 10), lines_every(90, 6, 2, 10)});
  ASSERT_EQ(fits.size(), 18u);
  for (std::size_t i = 0; i < fits.size(); ++i) EXPECT_EQ(fits[i].scale, kMinCandidateScale + i);
  // (on − off) / (on + 5·off) = 9 / 15.
  EXPECT_FLOAT_EQ(fit_of(fits, 6), 0.6f);
  EXPECT_EQ(fits[6 - kMinCandidateScale].offset_x, 2u);
  EXPECT_EQ(fits[6 - kMinCandidateScale].offset_y, 2u);
  // Half the lines of 3 are the grid's: on = 5.5, off = 1, (4.5) / (5.5 + 2).
  EXPECT_FLOAT_EQ(fit_of(fits, 3), 0.6f);
  // Multiples whose other lines of 6 (or of 3) carry as much: not the grid.
  for (std::uint32_t multiple : {12u, 18u}) EXPECT_EQ(fit_of(fits, multiple), 0.0f) << multiple;
  // An unrelated scale's lines hold about their share.
  EXPECT_LT(fit_of(fits, 5), 0.05f);
  EXPECT_EQ(proven_grid(fits)->scale, 6u);
}

TEST(GridFits, AMultipleHoldsOnlyWhereTheLinesBetweenItsOwnAreQuiet) {
  // Lines of 10 every 12 pixels and, halfway between, lines of 1 + share · 9.
  auto with_halfway = [](std::size_t n, float share) {
    std::vector<float> profile = lines_every(n, 12, 0, 10);
    for (std::size_t x = 0; x + 1 < n; ++x)
      if ((x + 1) % 12 == 6) profile[x] = 1 + share * 9;
    return profile;
  };
  struct Case {
    const char* name;
    float share;
    bool twelve_holds;
  };
  const Case cases[] = {{"quiet halfway lines", 0.0f, true},
                        {"a quarter of the excess", 0.25f, true},
                        {"a third of the excess", 0.34f, false},
                        {"as strong as the grid's", 1.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<GridFit> fits = grid_fits({with_halfway(240, c.share), with_halfway(180, c.share)});
    EXPECT_EQ(fit_of(fits, 12) > 0.0f, c.twelve_holds);
    EXPECT_GT(fit_of(fits, 6), 0.0f);  // the divisor holds either way
    EXPECT_EQ(proven_grid(fits)->scale, c.twelve_holds ? 12u : 6u);
  }
}

TEST(GridFits, AnAxisThatCannotShowTheGridGivesNoFit) {
  struct Case {
    const char* name;
    GradientProfiles gradient;
    std::uint32_t first_scale_without_fit;
  };
  const Case cases[] = {
      {"a side below 20 pixels, the other short of 24 blocks",
       {lines_every(70, 4, 0, 10), lines_every(19, 4, 0, 10)},
       3},
      // 120 pixels hold 24 blocks of 5 but not of 6.
      {"a side below 20 pixels, the other holding 24 blocks",
       {lines_every(120, 4, 0, 10), lines_every(19, 4, 0, 10)},
       6},
      {"no gradient on one axis", {lines_every(120, 4, 0, 10), std::vector<float>(100, 0.0f)}, 3},
      // 36 pixels hold two blocks of 18 but not of 19.
      {"fewer than two blocks", {lines_every(120, 4, 0, 10), lines_every(36, 4, 0, 10)}, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<GridFit> fits = grid_fits(c.gradient);
    for (std::uint32_t s = c.first_scale_without_fit; s <= kMaxCandidateScale; ++s)
      EXPECT_EQ(fit_of(fits, s), 0.0f) << s;
    // Below it the lines of 4, where there are any, are shown.
    if (c.first_scale_without_fit > 4) {
      EXPECT_GT(fit_of(fits, 4), 0.5f);
    }
  }
}

TEST(FitConfidence, IsTheFitAboveWhatChanceGivesNativeArt) {
  EXPECT_EQ(fit_confidence(0.0f), 0.0f);
  EXPECT_EQ(fit_confidence(0.05f), 0.0f);
  EXPECT_EQ(fit_confidence(kChanceFit), 0.0f);
  EXPECT_FLOAT_EQ(fit_confidence(0.55f), 0.5f);
  EXPECT_FLOAT_EQ(fit_confidence(1.0f), 1.0f);
}

TEST(ProvenGrid, IsTheLargestScaleFittingAtLeastHalfAsWellAsTheBest) {
  auto fits_of = [](std::initializer_list<std::pair<std::uint32_t, float>> values) {
    std::vector<GridFit> fits;
    for (std::uint32_t s = kMinCandidateScale; s <= kMaxCandidateScale; ++s) fits.push_back({s, s - 1, 0, 0.0f});
    for (auto [scale, fit] : values) fits[scale - kMinCandidateScale].fit = fit;
    return fits;
  };
  struct Case {
    const char* name;
    std::vector<GridFit> fits;
    std::uint32_t expected;  // 0: none
  };
  const Case cases[] = {
      {"a divisor and the grid alike", fits_of({{4, 0.8f}, {8, 0.8f}}), 8},
      {"a larger scale far below the best", fits_of({{3, 0.6f}, {6, 0.6f}, {16, 0.25f}}), 6},
      {"half the best is enough", fits_of({{3, 0.6f}, {6, 0.3f}}), 6},
      // Jittered cells of 15 whose lines meet those of 20 every 60 pixels.
      {"not over a better fit that it is no multiple of", fits_of({{5, 0.28f}, {15, 0.39f}, {20, 0.28f}}), 15},
      {"a multiple of the best", fits_of({{5, 0.23f}, {10, 0.32f}, {20, 0.26f}}), 20},
      // Confidences 0.089 and 0.056: not above 0.1.
      {"no confidence above the threshold", fits_of({{5, 0.18f}, {7, 0.15f}}), 0},
      {"no fit at all", fits_of({}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<GridFit> grid = proven_grid(c.fits);
    EXPECT_EQ(grid ? grid->scale : 0u, c.expected);
    if (grid) {
      EXPECT_EQ(grid->offset_x, c.expected - 1);
    }
  }
}

}  // namespace
}  // namespace quarvel
