// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/grid_lines.h"

#include <algorithm>
#include <array>

#include "engine/scale/scale_search.h"

namespace quarvel {
namespace {

// The shortest axis that can show a grid, as the spectra need, and the blocks that
// the other axis must hold to show it alone beside a shorter one: over so many
// lines, native art does not gather its edges on them by chance.
constexpr std::size_t kMinAxisLength = 20;
constexpr std::size_t kMinBlocksAlone = 24;
// The most that a divisor's other lines may hold of the lines' excess.
constexpr double kMidLineShare = 0.25;
// The JPEG codec's block size, and the most that the lines halfway between its
// block edges may hold of their excess where the codec's comb shows.
constexpr std::uint32_t kCodecBlock = 8;
constexpr double kCombHalfwayShare = 0.5;

struct AxisLines {
  std::uint32_t offset = 0;
  double concentration = 0;
  // The most that the other lines of a divisor s / p ≥ 2 hold of the lines' excess
  // over the positions off both (0 when s has no such divisor).
  double divisor_share = 0;
  bool measured = false;  // the axis holds two blocks
  bool shown() const { return measured && divisor_share <= kMidLineShare; }
};

// The lines of one axis for scale s: the gradient per line offset, the strongest
// offset, its concentration and what the divisors' other lines hold.
AxisLines axis_lines(std::span<const float> profile, std::uint32_t s) {
  const std::size_t n = profile.size();
  if (n < 2 * std::size_t{s}) return {};
  std::array<double, kMaxCandidateScale> sums{};
  std::array<std::size_t, kMaxCandidateScale> counts{};
  // Entry x lies between pixels x and x + 1: line position x + 1.
  for (std::size_t x = 0, offset = 1 % s; x + 1 < n; ++x, offset = offset + 1 == s ? 0 : offset + 1) {
    sums[offset] += profile[x];
    ++counts[offset];
  }
  double total = 0.0;
  std::size_t positions = 0;
  std::uint32_t best = 0;
  for (std::uint32_t o = 0; o < s; ++o) {
    total += sums[o];
    positions += counts[o];
    if (sums[o] / counts[o] > sums[best] / counts[best]) best = o;
  }
  const double on = sums[best] / counts[best];
  const double off = (total - sums[best]) / static_cast<double>(positions - counts[best]);
  AxisLines lines{best, on > off ? (on - off) / (on + (s - 1) * off) : 0.0, 0.0, true};
  for (std::uint32_t p = 2, rest = s; p <= rest; ++p) {
    if (rest % p != 0) continue;
    while (rest % p == 0) rest /= p;
    const std::uint32_t d = s / p;
    if (d < 2) continue;
    // The offsets of s that lie on the lines of d through `best`, other than `best`.
    double mid_sum = 0.0, divisor_sum = sums[best];
    std::size_t mid_count = 0, divisor_count = counts[best];
    for (std::uint32_t o = best % d; o < s; o += d)
      if (o != best) {
        mid_sum += sums[o];
        mid_count += counts[o];
      }
    divisor_sum += mid_sum;
    divisor_count += mid_count;
    const double between = (total - divisor_sum) / static_cast<double>(positions - divisor_count);
    const double share = (mid_sum / mid_count - between) / (on - between);
    // Lines that hold no more than the positions off both hold none of the excess.
    lines.divisor_share = std::max(lines.divisor_share, on > between ? share : 1.0);
  }
  return lines;
}

// The codec's comb on one axis: its block edges (offset 0) are the strongest lines
// of 8, and the lines halfway between them hold less than half their excess.
bool codec_comb(std::span<const float> profile) {
  const AxisLines lines = axis_lines(profile, kCodecBlock);
  return profile.size() >= kMinAxisLength && lines.offset == 0 && lines.divisor_share < kCombHalfwayShare;
}

}  // namespace

std::vector<GridFit> grid_fits(const GradientProfiles& gradient) {
  std::vector<GridFit> fits;
  for (std::uint32_t s = kMinCandidateScale; s <= kMaxCandidateScale; ++s) {
    const AxisLines x = axis_lines(gradient.columns, s), y = axis_lines(gradient.rows, s);
    const std::size_t width = gradient.columns.size(), height = gradient.rows.size();
    const bool long_enough =
        (width >= kMinAxisLength && height >= kMinAxisLength) || std::max(width, height) >= kMinBlocksAlone * s;
    const bool shown = long_enough && x.shown() && y.shown();
    fits.push_back(
        {s, x.offset, y.offset, shown ? static_cast<float>(std::min(x.concentration, y.concentration)) : 0.0f});
  }
  return fits;
}

void discount_codec_grid(ImageView image, const GradientProfiles& gradient, std::span<GridFit> fits) {
  if (!codec_comb(gradient.columns) || !codec_comb(gradient.rows)) return;
  for (GridFit& f : fits) {
    if (kCodecBlock % f.scale != 0 || f.offset_x != 0 || f.offset_y != 0 || !judged_upscaled(fit_confidence(f.fit)))
      continue;
    if (!flat_on_corner_grid(image, f.scale)) f.fit = 0.0f;
  }
}

bool flat_on_corner_grid(ImageView image, std::uint32_t k) {
  const std::uint32_t half = k / 2;
  // Phases counted from the central region's corner, as block_uniformity takes them.
  const std::uint32_t phase_x = (k - (image.width / 6) % k) % k, phase_y = (k - (image.height / 6) % k) % k;
  const float on_grid = block_uniformity(image, k, phase_x, phase_y);
  const float shifted = block_uniformity(image, k, phase_x + half, phase_y + half);
  return on_grid != kNoBlocks && shifted != kNoBlocks && on_grid <= 0.5f * shifted;
}

std::optional<GridFit> proven_grid(std::span<const GridFit> fits) {
  float best = 0.0f;
  for (const GridFit& f : fits) best = std::max(best, f.fit);
  auto passes = [&](const GridFit& f) { return judged_upscaled(fit_confidence(f.fit)) && f.fit >= best * 0.5f; };
  std::optional<GridFit> grid;
  for (const GridFit& f : fits) {
    if (!passes(f) || (grid && f.scale < grid->scale)) continue;
    // A scale that a better fitting one does not divide is not the grid: a grid's
    // divisors fit it, an unrelated scale meets its lines only now and then.
    const bool over_unrelated = std::ranges::any_of(fits, [&](const GridFit& g) {
      return passes(g) && g.fit > f.fit && f.scale % g.scale != 0;
    });
    if (!over_unrelated) grid = f;
  }
  return grid;
}

}  // namespace quarvel
