// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "engine/scale/image_profiles.h"
#include "../scale_test_images.h"
#include "scale_reference.h"

namespace quarvel {
namespace {

using namespace test_images;

TEST(Luma, TransparentIsZeroWhateverItsColourAndWhiteIsOne) {
  RgbaImage image(3, 1);
  image.set(0, 0, {255, 255, 255, 0});
  image.set(1, 0, kWhite);
  image.set(2, 0, {255, 0, 0, 1});  // any alpha above 0 counts, unweighted
  const auto luma = luma_values(image);
  ASSERT_EQ(luma.size(), 3u);
  EXPECT_EQ(luma[0], 0.0f);
  EXPECT_FLOAT_EQ(luma[1], 1.0f);
  EXPECT_EQ(luma[2], (0.299f * 255.0f) / 255.0f);
}

TEST(Luma, EveryPixelFollowsTheFormulaWhateverItsPositionInARow) {
  // Long enough to pass through whole groups of pixels and a remainder.
  RgbaImage image(263, 3);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 263; ++x)
      image.set(x, y,
                {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x * 7 + y), static_cast<std::uint8_t>(255 - x),
                 static_cast<std::uint8_t>((x * 13 + y) % 4 == 0 ? 0 : x)});
  const auto luma = luma_values(image);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 263; ++x) {
      const Rgba p = image.get(x, y);
      const float expected = p[3] == 0 ? 0.0f : ((0.299f * p[0] + 0.587f * p[1]) + 0.114f * p[2]) / 255.0f;
      ASSERT_EQ(luma[y * 263 + x], expected) << x << "," << y;
    }
}

TEST(GradientProfiles, SumAbsoluteNeighbourDifferencesAndLeaveTheLastEntryZero) {
  RgbaImage image(3, 2);
  image.set(0, 0, kWhite);  // row 0: white black black; row 1: black black white
  image.set(1, 0, kBlack);
  image.set(2, 0, kBlack);
  image.set(0, 1, kBlack);
  image.set(1, 1, kBlack);
  image.set(2, 1, kWhite);
  const GradientProfiles p = gradient_profiles(image);
  const float one = luma_values(solid(1, 1, kWhite))[0];
  EXPECT_EQ(p.columns, (std::vector<float>{one, one, 0.0f}));
  EXPECT_EQ(p.rows, (std::vector<float>{one + one, 0.0f}));
  EXPECT_EQ(gradient_profiles(solid(1, 1, kWhite)).columns, std::vector<float>{0.0f});
}

TEST(GridPeriod, TenPixelStripesAreFoundAtPeriodTen) {
  RgbaImage stripes(100, 100);
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 100; ++x) stripes.set(x, y, (x / 10) % 2 ? kWhite : kBlack);
  EXPECT_TRUE(grid_period(stripes));
  const auto period = fft_period(gradient_profiles(stripes).columns);
  ASSERT_TRUE(period.has_value());
  EXPECT_EQ(*period, 10.0f);
  EXPECT_FALSE(fft_period(gradient_profiles(stripes).rows).has_value());  // rows are flat
}

TEST(GridPeriod, ShortOrFlatImagesHaveNoPeriod) {
  EXPECT_FALSE(grid_period(sprite(19, 19, 3)));  // both sides below 20
  EXPECT_FALSE(grid_period(solid(1, 1, kWhite)));
  EXPECT_FALSE(grid_period(solid(64, 64, {90, 120, 30, 255})));
  EXPECT_FALSE(grid_period(RgbaImage(50, 50)));  // fully transparent
}

// The transform must be the plain unnormalised DFT for any length, prime ones too.
TEST(MagnitudeSpectrum, MatchesADirectTransformOfTheMeanRemovedProfile) {
  for (std::size_t n : {20u, 37u, 64u, 101u}) {
    std::vector<float> profile(n);
    for (std::size_t j = 0; j < n; ++j) profile[j] = static_cast<float>((j * 7919 % 23)) / 23.0f;
    const auto spectrum = magnitude_spectrum(profile);
    ASSERT_EQ(spectrum.size(), n);
    double mean = 0;
    for (float v : profile) mean += v;
    mean /= static_cast<double>(n);
    for (std::size_t k = 0; k < n; ++k) {
      std::complex<double> sum = 0;
      for (std::size_t j = 0; j < n; ++j)
        sum += (profile[j] - mean) * std::polar(1.0, -2.0 * std::numbers::pi * double(j * k) / double(n));
      EXPECT_NEAR(spectrum[k], std::abs(sum), 1e-4 * (1 + std::abs(sum))) << "n=" << n << " k=" << k;
    }
    EXPECT_NEAR(spectrum[0], 0.0f, 1e-4f);  // the mean is removed
  }
  EXPECT_TRUE(magnitude_spectrum(std::vector<float>(19, 1.0f)).empty());
}

TEST(FftPeriod, ScansOnlyBinsForPeriodsOfSixToTwenty) {
  // A cosine at bin k of a length-100 profile; the scanned bins are 5 … 15.
  auto cosine = [](std::size_t n, double k) {
    std::vector<float> p(n);
    for (std::size_t j = 0; j < n; ++j) p[j] = static_cast<float>(std::cos(2 * std::numbers::pi * k * j / n));
    return p;
  };
  EXPECT_EQ(fft_period(cosine(100, 10)), 10.0f);
  EXPECT_EQ(fft_period(cosine(100, 5)), 20.0f);
  EXPECT_EQ(fft_period(cosine(100, 15)), 100.0f / 15.0f);
  // A constant profile is all zeros once its mean is removed.
  EXPECT_FALSE(fft_period(std::vector<float>(100, 0.5f)).has_value());
  EXPECT_FALSE(fft_period(cosine(19, 2)).has_value());
}

TEST(Autocorrelation, IsOneAtThePeriodAndZeroWhenUndefined) {
  std::vector<float> periodic(100);
  for (std::size_t j = 0; j < 100; ++j) periodic[j] = (j % 5 == 0) ? 1.0f : 0.0f;
  EXPECT_NEAR(autocorrelation(periodic, 5), 1.0f, 1e-6f);
  EXPECT_LT(autocorrelation(periodic, 2), 0.0f);
  EXPECT_EQ(autocorrelation(periodic, 50), 0.0f);  // lag not below n / 2
  EXPECT_EQ(autocorrelation(std::vector<float>(19, 1.0f), 1), 0.0f);
  EXPECT_EQ(autocorrelation(std::vector<float>(100, 3.0f), 4), 0.0f);  // flat: no variance
}

// All lags from one pass equal the plain sums lag by lag, where the longest lags
// reach n / 2 and beyond, and on profiles too short for any.
TEST(Autocorrelation, EveryLagAtOnceEqualsEachLagAlone) {
  for (const std::size_t n : {19, 20, 31, 41, 300}) {
    std::vector<float> profile(n);
    for (std::size_t j = 0; j < n; ++j)
      profile[j] = static_cast<float>((j * 7919) % 23) / 7.0f + (j % 6 == 0 ? 2.0f : 0.0f);
    const std::vector<float> all = autocorrelations(profile, 3, 20);
    ASSERT_EQ(all.size(), 18u);
    for (std::uint32_t lag = 3; lag <= 20; ++lag)
      EXPECT_EQ(all[lag - 3], reference::autocorrelation(profile, lag)) << "n " << n << ", lag " << lag;
  }
}

// The profiles as defined: a luma buffer, then sums in increasing order.
GradientProfiles reference_profiles(const RgbaImage& image) {
  const auto luma = luma_values(image);
  const std::size_t w = image.width, h = image.height;
  GradientProfiles p{std::vector<float>(w, 0.0f), std::vector<float>(h, 0.0f)};
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x + 1 < w; ++x) p.columns[x] += std::fabs(luma[y * w + x + 1] - luma[y * w + x]);
  for (std::size_t x = 0; x < w; ++x)
    for (std::size_t y = 0; y + 1 < h; ++y) p.rows[y] += std::fabs(luma[(y + 1) * w + x] - luma[y * w + x]);
  return p;
}

TEST(GradientProfiles, MatchTheDefinitionBitForBitInBothExecutions) {
  // Wider than one strip of columns, too.
  for (const RgbaImage& image :
       {upscale(sprite(300, 260, 11), 3), sprite(37, 500, 5), sprite(1, 9, 2), sprite(21, 1, 3), sprite(9000, 11, 6)}) {
    SCOPED_TRACE(testing::Message() << image.width << "x" << image.height);
    const GradientProfiles expected = reference_profiles(image);
    for (Execution e : {Execution::Sequential, Execution::Parallel}) {
      const GradientProfiles p = gradient_profiles(image, e);
      EXPECT_EQ(p.columns, expected.columns);
      EXPECT_EQ(p.rows, expected.rows);
    }
  }
}

}  // namespace
}  // namespace quarvel
