// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/cell_grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/parallel/parallel_for.h"
#include "engine/scale/downscale.h"
#include "engine/scale/scale_search.h"

namespace quarvel {
namespace {

std::int64_t nearest_pixel(double position) { return static_cast<std::int64_t>(std::floor(position + 0.5)); }

// The borders of one axis of `length` pixels: the seeds (ascending, each strictly
// inside the axis), continued towards both ends with `period`, each new border
// rounded from the outermost seed so that a fractional period does not drift. The
// cut cells at the two ends count when at least half a period wide.
std::vector<std::uint32_t> continued_borders(const std::vector<std::uint32_t>& seeds, double period,
                                             std::uint32_t length) {
  std::vector<std::uint32_t> borders;
  if (length == 0 || !(period >= 1.0)) return borders;
  if (seeds.empty()) {
    // The whole axis lies inside one cell.
    if (counts_as_edge_cell(length, period)) borders = {0, length};
    return borders;
  }
  std::vector<std::uint32_t> before;
  for (std::int64_t i = 1;; ++i) {
    const std::int64_t b = nearest_pixel(static_cast<double>(seeds.front()) - period * static_cast<double>(i));
    if (b <= 0) break;
    if (before.empty() ? b < seeds.front() : b < before.back()) before.push_back(static_cast<std::uint32_t>(b));
  }
  const std::uint32_t first = before.empty() ? seeds.front() : before.back();
  if (counts_as_edge_cell(first, period)) borders.push_back(0);
  borders.insert(borders.end(), before.rbegin(), before.rend());
  borders.insert(borders.end(), seeds.begin(), seeds.end());
  for (std::int64_t i = 1;; ++i) {
    const std::int64_t b = nearest_pixel(static_cast<double>(seeds.back()) + period * static_cast<double>(i));
    if (b >= length) break;
    if (b > borders.back()) borders.push_back(static_cast<std::uint32_t>(b));
  }
  if (counts_as_edge_cell(length - borders.back(), period)) borders.push_back(length);
  if (borders.size() < 2) borders.clear();
  return borders;
}

// One axis from the search's borders on it, counted from the searched rectangle's
// start: those strictly inside the rectangle are the seeds (the rectangle's own
// edges are where the search stopped looking, not borders it found), and their mean
// spacing is the period. With fewer than two of them, the uniform grid of `scale`
// through `anchor` (in whole-image pixels) stands in.
std::vector<std::uint32_t> axis_of(const std::vector<std::uint32_t>& cells, std::uint32_t start,
                                   std::uint32_t searched_length, std::uint32_t length, std::uint32_t scale,
                                   std::uint32_t anchor) {
  std::vector<std::uint32_t> seeds;
  for (std::uint32_t b : cells)
    if (b > 0 && b < searched_length && (seeds.empty() || start + b > seeds.back())) seeds.push_back(start + b);
  if (seeds.size() >= 2) {
    const double period =
        static_cast<double>(seeds.back() - seeds.front()) / static_cast<double>(seeds.size() - 1);
    // Where the rectangle was trimmed to the visible art, a border the search put
    // on its edge is where the art begins or ends: kept when inside the whole image
    // and at least half a period from its neighbour.
    const std::uint32_t end = start + searched_length;
    if (start > 0 && std::ranges::find(cells, 0u) != cells.end() && counts_as_edge_cell(seeds.front() - start, period))
      seeds.insert(seeds.begin(), start);
    if (end < length && std::ranges::find(cells, searched_length) != cells.end() &&
        counts_as_edge_cell(end - seeds.back(), period))
      seeds.push_back(end);
    return continued_borders(seeds, period, length);
  }
  seeds.clear();
  if (scale == 0) return {};
  for (std::uint64_t b = anchor % scale == 0 ? scale : anchor % scale; b < length; b += scale)
    seeds.push_back(static_cast<std::uint32_t>(b));
  return continued_borders(seeds, scale, length);
}

// The pixels [begin, end) of a cell on one axis that sample_cells reads.
struct Span {
  std::uint32_t begin, end;
  std::uint32_t size() const { return end - begin; }
};
// Its central part: about a quarter of the cell left out at each side, and at least
// the border pixels once it is 3 pixels wide.
Span central_part(std::uint32_t begin, std::uint32_t end) {
  const std::uint32_t width = end - begin;
  const std::uint32_t cut = width >= 3 ? std::max(1u, width / 4) : 0;
  return {begin + cut, end - cut};
}
// Its core: about a fifth of the cell around its centre, and at least 2 pixels once
// it is 5 wide, so that one stray pixel cannot make the core's median.
Span core_part(std::uint32_t begin, std::uint32_t end) {
  const std::uint32_t width = end - begin;
  std::uint32_t keep = std::max<std::uint32_t>(width >= 5 ? 2 : 1, (2 * width + 5) / 10);
  if ((width - keep) % 2 != 0) ++keep;
  keep = std::min(keep, width);
  const std::uint32_t cut = (width - keep) / 2;
  return {begin + cut, begin + cut + keep};
}

using Channels = std::array<std::vector<std::uint8_t>, 4>;

// The median of each channel over the pixels of xs × ys (the upper one of an even
// count), into `out`.
void channel_medians(ImageView image, Span xs, Span ys, Channels& channels, std::uint8_t* out) {
  for (auto& channel : channels) channel.clear();
  for (std::uint32_t y = ys.begin; y < ys.end; ++y)
    for (std::uint32_t x = xs.begin; x < xs.end; ++x) {
      const std::uint8_t* p = image.at(x, y);
      for (int c = 0; c < 4; ++c) channels[c].push_back(p[c]);
    }
  for (int c = 0; c < 4; ++c) {
    auto middle = channels[c].begin() + static_cast<std::ptrdiff_t>(channels[c].size() / 2);
    std::nth_element(channels[c].begin(), middle, channels[c].end());
    out[c] = *middle;
  }
}

// The noise of the pixels of xs × ys as a standard deviation: the median absolute
// second difference along the rows (√6 σ for noise, about 0 for a smooth ramp),
// the largest over the colour channels; 0 when the part is under 3 pixels wide.
float noise_level(ImageView image, Span xs, Span ys, std::vector<std::uint8_t>& differences) {
  if (xs.size() < 3) return 0;
  float level = 0;
  for (int c = 0; c < 3; ++c) {
    differences.clear();
    for (std::uint32_t y = ys.begin; y < ys.end; ++y)
      for (std::uint32_t x = xs.begin + 1; x + 1 < xs.end; ++x) {
        const int d = image.at(x - 1, y)[c] - 2 * image.at(x, y)[c] + image.at(x + 1, y)[c];
        differences.push_back(static_cast<std::uint8_t>(std::min(255, std::abs(d))));
      }
    auto middle = differences.begin() + static_cast<std::ptrdiff_t>(differences.size() / 2);
    std::nth_element(differences.begin(), middle, differences.end());
    level = std::max(level, static_cast<float>(*middle) / 1.65f);
  }
  return level;
}

}  // namespace

CellGrid cell_grid_of(const ScaleSearch& search, ImageView whole, const PixelBounds& searched_rect) {
  const ImageView searched =
      whole.crop(searched_rect.left, searched_rect.top, searched_rect.width(), searched_rect.height());
  const GridOffsets offsets = grid_offsets(searched, search);
  CellGrid grid;
  grid.columns = axis_of(search.cells.columns, searched_rect.left, searched.width, whole.width, search.scale,
                         searched_rect.left + offsets.x);
  grid.rows = axis_of(search.cells.rows, searched_rect.top, searched.height, whole.height, search.scale,
                      searched_rect.top + offsets.y);
  if (grid.columns.empty() || grid.rows.empty()) return {};
  return grid;
}

RgbaImage sample_cells(ImageView image, const CellGrid& grid, Execution execution) {
  if (grid.empty()) return RgbaImage(0, 0);
  RgbaImage out(grid.cells_across(), grid.cells_down());
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  parallel_ranges(out.height, 1, execution_for(pixels, execution), [&](std::size_t first, std::size_t last) {
    Channels channels;
    std::vector<std::uint8_t> differences;
    for (std::size_t i = first; i < last; ++i) {
      const Span ys = central_part(grid.rows[i], grid.rows[i + 1]);
      const Span core_ys = core_part(grid.rows[i], grid.rows[i + 1]);
      std::uint8_t* dst = out.at(0, static_cast<std::uint32_t>(i));
      for (std::uint32_t j = 0; j < out.width; ++j, dst += 4) {
        const Span xs = central_part(grid.columns[j], grid.columns[j + 1]);
        const Span core_xs = core_part(grid.columns[j], grid.columns[j + 1]);
        channel_medians(image, xs, ys, channels, dst);
        // A smooth upscale (bilinear, bicubic, a blur) blends the neighbours' colours
        // in towards the cell's edges, which pulls the central median their way; the
        // core's median then wins, unless the gap is what the cell's noise explains,
        // so that a noisy cell keeps the median of its many pixels.
        std::uint8_t core[4];
        channel_medians(image, core_xs, core_ys, channels, core);
        int gap = 0;
        for (int c = 0; c < 4; ++c) gap = std::max(gap, std::abs(dst[c] - core[c]));
        if (gap > 0) {
          const float core_pixels = static_cast<float>(core_xs.size() * core_ys.size());
          const float explained = 2.0f * noise_level(image, xs, ys, differences) / std::sqrt(core_pixels) + 2.0f;
          if (static_cast<float>(gap) > explained) std::memcpy(dst, core, 4);
        }
        // Pixels of alpha 0 may keep any colour; an invisible cell keeps its centre
        // pixel's, as the pixel art had it, rather than a mix of its channels.
        const std::uint8_t* centre = image.at((xs.begin + xs.end) / 2, (ys.begin + ys.end) / 2);
        if (dst[3] == 0 && centre[3] == 0) std::memcpy(dst, centre, 4);
      }
    }
  });
  return out;
}

}  // namespace quarvel
