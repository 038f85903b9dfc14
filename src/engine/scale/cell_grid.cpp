// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/cell_grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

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
    const double period = static_cast<double>(seeds.back() - seeds.front()) / static_cast<double>(seeds.size() - 1);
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

// Below this noise level (a standard deviation in levels) a cell counts as smooth.
constexpr float kSmoothNoise = 1.0f;
// From this noise level on, an image's palette and the blur between its cells are
// lost in the noise.
constexpr float kNoisyImage = 2.5f;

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
// Every `row_step`-th row is read.
float noise_level(ImageView image, Span xs, Span ys, std::vector<std::uint8_t>& differences,
                  std::uint32_t row_step = 1) {
  if (xs.size() < 3) return 0;
  float level = 0;
  for (int c = 0; c < 3; ++c) {
    differences.clear();
    for (std::uint32_t y = ys.begin; y < ys.end; y += row_step)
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

// Whether every pixel of the cell xs × ys is the same, all four bytes.
bool one_colour(ImageView image, Span xs, Span ys) {
  const std::uint8_t* first = image.at(xs.begin, ys.begin);
  for (std::uint32_t y = ys.begin; y < ys.end; ++y)
    for (std::uint32_t x = xs.begin; x < xs.end; ++x)
      if (std::memcmp(image.at(x, y), first, 4) != 0) return false;
  return true;
}

using Colour = std::array<float, 3>;

float colour_distance(const Colour& a, const Colour& b) {
  float sum = 0;
  for (int c = 0; c < 3; ++c) sum += (a[c] - b[c]) * (a[c] - b[c]);
  return std::sqrt(sum);
}

// The colours of a sampled image's opaque cells that sit inside a flat patch (every
// one of the 8 neighbours within a few levels on each channel), gathered into
// groups of nearby colours; a group of fewer than 3 cells is left out. Empty when
// the patches hold too many colours to be a palette.
struct Palette {
  std::vector<Colour> colours;
  std::vector<bool> flat;  // per cell, row-major: inside a flat patch
};
Palette palette_of(const RgbaImage& sampled) {
  constexpr int kFlatLevels = 10;
  constexpr float kGroupRadius = 14;
  constexpr std::size_t kMaxGroups = 128;
  const std::uint32_t w = sampled.width, h = sampled.height;
  Palette palette;
  palette.flat.assign(std::size_t{w} * h, false);
  struct Group {
    std::array<double, 3> sum{};
    std::uint32_t cells = 0;
    Colour mean{};
  };
  std::vector<Group> groups;
  auto near = [&](const std::uint8_t* a, const std::uint8_t* b) {
    for (int c = 0; c < 4; ++c)
      if (std::abs(a[c] - b[c]) > kFlatLevels) return false;
    return true;
  };
  for (std::uint32_t y = 1; y + 1 < h; ++y)
    for (std::uint32_t x = 1; x + 1 < w; ++x) {
      const std::uint8_t* p = sampled.at(x, y);
      if (p[3] != 255) continue;
      bool flat = true;
      for (std::uint32_t ny = y - 1; ny <= y + 1 && flat; ++ny)
        for (std::uint32_t nx = x - 1; nx <= x + 1 && flat; ++nx) flat = near(p, sampled.at(nx, ny));
      if (!flat) continue;
      palette.flat[std::size_t{y} * w + x] = true;
      const Colour colour{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
      Group* nearest = nullptr;
      float best = kGroupRadius;
      for (Group& g : groups)
        if (const float d = colour_distance(g.mean, colour); d < best) best = d, nearest = &g;
      if (!nearest) {
        if (groups.size() == kMaxGroups) return {};
        nearest = &groups.emplace_back();
      }
      ++nearest->cells;
      for (int c = 0; c < 3; ++c) {
        nearest->sum[c] += colour[c];
        nearest->mean[c] = static_cast<float>(nearest->sum[c] / nearest->cells);
      }
    }
  for (const Group& g : groups)
    if (g.cells >= 3) palette.colours.push_back(g.mean);
  return palette;
}

// The colours of `sampled` (3 floats a cell) with a blur of [w, 1 − 2w, w] along
// each axis between neighbouring cells undone, a few Jacobi steps per axis; cells
// marked `fixed` keep their colour and count as known.
std::vector<float> unblurred(const std::vector<float>& sampled, std::uint32_t w, std::uint32_t h,
                             const std::vector<bool>& fixed, float weight) {
  constexpr int kSteps = 4;
  std::vector<float> current = sampled, next(sampled.size());
  for (const bool along_rows : {true, false}) {
    const std::vector<float> blurred = current;
    for (int step = 0; step < kSteps; ++step) {
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
          const std::size_t i = std::size_t{y} * w + x;
          if (fixed[i]) {
            for (int c = 0; c < 3; ++c) next[i * 3 + c] = blurred[i * 3 + c];
            continue;
          }
          const std::size_t before =
              along_rows ? std::size_t{y} * w + (x > 0 ? x - 1 : x) : std::size_t{y > 0 ? y - 1 : y} * w + x;
          const std::size_t after =
              along_rows ? std::size_t{y} * w + (x + 1 < w ? x + 1 : x) : std::size_t{y + 1 < h ? y + 1 : y} * w + x;
          for (int c = 0; c < 3; ++c) {
            const float v =
                (blurred[i * 3 + c] - weight * (current[before * 3 + c] + current[after * 3 + c])) / (1 - 2 * weight);
            next[i * 3 + c] = std::clamp(v, 0.0f, 255.0f);
          }
        }
      current.swap(next);
    }
  }
  return current;
}

// A smooth upscale or a blur mixes each cell's colour with its neighbours' by an
// amount the cell's own pixels cannot undo: where a cell is 3 or 4 pixels, or its
// neighbours differ strongly, even its centre is off. Pixel art repeats a few
// colours, which its flat patches show unmixed; the blur between cells is taken as
// the one that brings the other cells closest to those colours, and undone. An
// image where no blur does better than none, or without such a palette, is kept;
// one-colour cells (`exact`) and translucent ones keep their colour.
void undo_cell_blur(RgbaImage& sampled, const std::vector<std::uint8_t>& exact) {
  const std::uint32_t w = sampled.width, h = sampled.height;
  const std::size_t cells = std::size_t{w} * h;
  std::vector<float> colours(cells * 3);
  std::vector<bool> fixed(cells);
  bool any_free = false;
  for (std::size_t i = 0; i < cells; ++i) {
    for (int c = 0; c < 3; ++c) colours[i * 3 + c] = sampled.pixels[i * 4 + c];
    fixed[i] = exact[i] != 0 || sampled.pixels[i * 4 + 3] != 255;
    any_free = any_free || !fixed[i];
  }
  if (!any_free) return;
  const Palette palette = palette_of(sampled);
  if (palette.colours.empty()) return;
  // How far the mixed cells lie from the palette: the distance to the nearest of its
  // colours, at most 40 so that colours of their own do not decide.
  std::vector<std::size_t> mixed;
  for (std::size_t i = 0; i < cells; ++i)
    if (!fixed[i] && !palette.flat[i]) mixed.push_back(i);
  if (mixed.empty()) return;
  auto misfit = [&](const std::vector<float>& candidate) {
    constexpr float kFar = 40 * 40;
    double total = 0;
    for (const std::size_t i : mixed) {
      const float* colour = &candidate[i * 3];
      float nearest = kFar;
      for (const Colour& p : palette.colours) {
        const float r = p[0] - colour[0], g = p[1] - colour[1], b = p[2] - colour[2];
        nearest = std::min(nearest, r * r + g * g + b * b);
      }
      total += std::sqrt(nearest);
    }
    return total;
  };
  double best = misfit(colours);
  std::vector<float> chosen;
  for (const float weight : {0.025f, 0.05f, 0.075f, 0.1f, 0.125f, 0.15f, 0.175f, 0.2f, 0.225f}) {
    std::vector<float> candidate = unblurred(colours, w, h, fixed, weight);
    if (const double m = misfit(candidate); m < best) {
      best = m;
      chosen = std::move(candidate);
    }
  }
  if (chosen.empty()) return;
  for (std::size_t i = 0; i < cells; ++i)
    if (!fixed[i])
      for (int c = 0; c < 3; ++c) sampled.pixels[i * 4 + c] = static_cast<std::uint8_t>(std::lround(chosen[i * 3 + c]));
}

// How sharply the image's colours change at the grid's inner column borders, for
// luma and for chroma: of the strong changes across a border (over the two pixels on
// each side of it), the share made in the one step between the border's pixels. A
// nearest upscale makes each in one step, noisy or not; a blur or a smooth upscale
// spreads it over several; JPEG and lossy WebP keep the luma's steps and spread the
// chroma's, which they store at half resolution. -1 where too few changes show.
struct BorderSharpness {
  float luma = -1, chroma = -1;
};
BorderSharpness border_sharpness(ImageView image, const std::vector<std::uint32_t>& columns) {
  constexpr int kStrong = 40 * 1000;  // a strong change: 40 levels, in thousandths
  constexpr std::size_t kEnough = 20;
  auto luma = [](const std::uint8_t* p) { return 299 * p[0] + 587 * p[1] + 114 * p[2]; };
  auto blue = [](const std::uint8_t* p) { return -169 * p[0] - 331 * p[1] + 500 * p[2]; };
  auto red = [](const std::uint8_t* p) { return 500 * p[0] - 419 * p[1] - 81 * p[2]; };
  std::size_t strong[2] = {}, sharp[2] = {};
  auto count = [&](int kind, int before, int at_left, int at_right, int after) {
    const int span = std::abs(after - before);
    if (span < kStrong) return;
    ++strong[kind];
    sharp[kind] += 4 * std::abs(at_right - at_left) >= 3 * span;
  };
  for (std::uint32_t y = 0; y < image.height; y += 4)
    for (std::size_t j = 1; j + 1 < columns.size(); ++j) {
      const std::uint32_t b = columns[j];
      if (b - columns[j - 1] < 2 || columns[j + 1] - b < 2) continue;
      const std::uint8_t* p[4] = {image.at(b - 2, y), image.at(b - 1, y), image.at(b, y), image.at(b + 1, y)};
      count(0, luma(p[0]), luma(p[1]), luma(p[2]), luma(p[3]));
      // The chroma axis that changes most.
      if (std::abs(blue(p[3]) - blue(p[0])) >= std::abs(red(p[3]) - red(p[0])))
        count(1, blue(p[0]), blue(p[1]), blue(p[2]), blue(p[3]));
      else
        count(1, red(p[0]), red(p[1]), red(p[2]), red(p[3]));
    }
  BorderSharpness result;
  if (strong[0] >= kEnough) result.luma = static_cast<float>(sharp[0]) / static_cast<float>(strong[0]);
  if (strong[1] >= kEnough) result.chroma = static_cast<float>(sharp[1]) / static_cast<float>(strong[1]);
  return result;
}

// Colours as luma and two chroma axes (the codecs' YCbCr, full range).
Colour ycbcr(const Colour& c) {
  return {0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2], -0.168736f * c[0] - 0.331264f * c[1] + 0.5f * c[2],
          0.5f * c[0] - 0.418688f * c[1] - 0.081312f * c[2]};
}
Colour rgb_of(const std::uint8_t* p) {
  return {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
}

// One axis of the codecs' half-resolution chroma over a cell grid. Block b holds
// pixels 2b and 2b + 1 and is the mean of their cells (`cells`, `share`: one or two
// cells, and the share of the first). The decoders restore pixel 2b as 3/4 of block
// b and 1/4 of block b − 1, pixel 2b + 1 with block b + 1 (`restored_from`, clamped
// at the ends), which makes `near` and `next` the diagonal and the off-diagonal of
// the restoration's normal matrix over the blocks. `blocks_of` gives each cell the
// blocks that hold its pixels, and `rows_of` each block the pixels restored from it.
struct ChromaAxis {
  std::vector<std::array<std::uint32_t, 2>> cells;
  std::vector<float> share;
  std::vector<float> near, next;
  std::vector<std::array<std::uint32_t, 2>> restored_from;
  std::vector<std::array<std::uint32_t, 2>> blocks_of;  // [first, last) per cell
  // The share of cell `cell` in block `b`.
  float share_of(std::uint32_t b, std::uint32_t cell) const {
    return (cells[b][0] == cell ? share[b] : 0.0f) + (cells[b][1] == cell ? 1.0f - share[b] : 0.0f);
  }
  // The weight of block `b` in pixel `x`'s restored value.
  float weight(std::uint32_t x, std::uint32_t b) const {
    const auto [own, other] = restored_from[x];
    return (own == b ? (own == other ? 1.0f : 0.75f) : 0.0f) + (other == b && other != own ? 0.25f : 0.0f);
  }
};
ChromaAxis chroma_axis(const std::vector<std::uint32_t>& borders, std::uint32_t length) {
  ChromaAxis axis;
  const std::uint32_t blocks = (length + 1) / 2, cells = static_cast<std::uint32_t>(borders.size() - 1);
  // Pixels outside the grid (a sliver left out at an edge) count to the nearest cell.
  std::vector<std::uint32_t> cell_of(length);
  for (std::uint32_t x = 0, j = 0; x < length; ++x) {
    while (j + 1 < cells && x >= borders[j + 1]) ++j;
    cell_of[x] = j;
  }
  axis.cells.resize(blocks);
  axis.share.resize(blocks);
  axis.blocks_of.assign(cells, {blocks, 0});
  for (std::uint32_t b = 0; b < blocks; ++b) {
    const std::uint32_t first = cell_of[2 * b], second = cell_of[std::min(length - 1, 2 * b + 1)];
    axis.cells[b] = {first, second};
    axis.share[b] = first == second ? 1.0f : 0.5f;
    for (const std::uint32_t c : {first, second}) {
      axis.blocks_of[c][0] = std::min(axis.blocks_of[c][0], b);
      axis.blocks_of[c][1] = std::max(axis.blocks_of[c][1], b + 1);
    }
  }
  axis.near.assign(blocks, 0);
  axis.next.assign(blocks, 0);
  axis.restored_from.resize(length);
  for (std::uint32_t x = 0; x < length; ++x) {
    const std::uint32_t own = x / 2;
    const std::uint32_t other = x % 2 == 0 ? (own > 0 ? own - 1 : own) : std::min(blocks - 1, own + 1);
    axis.restored_from[x] = {own, other};
    if (other == own) {
      axis.near[own] += 1;
    } else {
      axis.near[own] += 0.75f * 0.75f;
      axis.near[other] += 0.25f * 0.25f;
      axis.next[std::min(own, other)] += 0.75f * 0.25f;
    }
  }
  return axis;
}

// JPEG and lossy WebP store chroma at half resolution, each 2 × 2 block's mean, which
// their decoders spread back with a triangle filter: a cell of a few pixels takes
// much of its neighbours' chroma. Each cell's chroma is fitted to that model of the
// whole image by a few steps of least-squares descent from its sample; its luma is
// kept. One-colour cells and translucent ones keep their colour and count as known.
// Every value is gathered by the one range that owns it, so Parallel and Sequential
// agree bit for bit.
void unbleed_chroma(ImageView image, const CellGrid& grid, RgbaImage& sampled, const std::vector<std::uint8_t>& exact,
                    Execution execution) {
  constexpr int kSteps = 8;
  constexpr float kRelaxation = 1.8f;  // each step goes this much further than the plain descent's
  const std::uint32_t w = image.width, h = image.height, bw = (w + 1) / 2, bh = (h + 1) / 2;
  const std::uint32_t cw = sampled.width, ch = sampled.height;
  const ChromaAxis ax = chroma_axis(grid.columns, w), ay = chroma_axis(grid.rows, h);
  using Chroma = std::array<float, 2>;
  auto chroma_of = [](const std::uint8_t* p) {
    const Colour c = ycbcr(rgb_of(p));
    return Chroma{c[1], c[2]};
  };
  // The restoration's transpose applied to the image's chroma, per block: block row
  // by gathers the pixel rows 2by − 1 … 2by + 2 restored from it.
  std::vector<Chroma> target(std::size_t{bw} * bh);
  parallel_ranges(bh, 16, execution, [&](std::size_t first, std::size_t last) {
    std::vector<Chroma> along(bw);
    for (auto by = static_cast<std::uint32_t>(first); by < last; ++by) {
      Chroma* out = &target[std::size_t{by} * bw];
      for (std::uint32_t y = by == 0 ? 0 : 2 * by - 1; y < std::min(h, 2 * by + 3); ++y) {
        const float wy = ay.weight(y, by);
        if (wy == 0) continue;
        std::fill(along.begin(), along.end(), Chroma{});
        for (std::uint32_t x = 0; x < w; ++x) {
          const Chroma c = chroma_of(image.at(x, y));
          const auto [own, other] = ax.restored_from[x];
          const float mine = own == other ? 1.0f : 0.75f;
          for (int k = 0; k < 2; ++k) {
            along[own][k] += mine * c[k];
            if (own != other) along[other][k] += 0.25f * c[k];
          }
        }
        for (std::uint32_t b = 0; b < bw; ++b)
          for (int k = 0; k < 2; ++k) out[b][k] += wy * along[b][k];
      }
    }
  });
  const std::size_t cells = std::size_t{cw} * ch;
  std::vector<Chroma> chroma(cells);
  std::vector<float> weight(cells);  // pixels per cell: the descent's step
  std::vector<bool> known(cells);
  for (std::size_t i = 0; i < cells; ++i) {
    chroma[i] = chroma_of(&sampled.pixels[i * 4]);
    known[i] = exact[i] != 0 || sampled.pixels[i * 4 + 3] != 255;
  }
  auto block_pixels = [&](std::uint32_t bx, std::uint32_t by) {
    return static_cast<float>((std::min(w, 2 * bx + 2) - 2 * bx) * (std::min(h, 2 * by + 2) - 2 * by));
  };
  for (std::uint32_t i = 0; i < ch; ++i)
    for (std::uint32_t j = 0; j < cw; ++j)
      for (std::uint32_t by = ay.blocks_of[i][0]; by < ay.blocks_of[i][1]; ++by)
        for (std::uint32_t bx = ax.blocks_of[j][0]; bx < ax.blocks_of[j][1]; ++bx)
          weight[std::size_t{i} * cw + j] += ay.share_of(by, i) * ax.share_of(bx, j) * block_pixels(bx, by);
  std::vector<Chroma> blocks(std::size_t{bw} * bh), filtered(std::size_t{bw} * bh);
  for (int s = 0; s < kSteps; ++s) {
    // The blocks' chroma as the cells make it, then the normal matrix over the
    // blocks along x.
    parallel_ranges(bh, 16, execution, [&](std::size_t first, std::size_t last) {
      for (auto by = static_cast<std::uint32_t>(first); by < last; ++by) {
        Chroma* row = &blocks[std::size_t{by} * bw];
        for (std::uint32_t bx = 0; bx < bw; ++bx) {
          Chroma v{};
          for (int b = 0; b < 2; ++b) {
            const float sy = b == 0 ? ay.share[by] : 1 - ay.share[by];
            if (sy == 0) continue;
            for (int a = 0; a < 2; ++a) {
              const float sx = a == 0 ? ax.share[bx] : 1 - ax.share[bx];
              if (sx == 0) continue;
              const Chroma& c = chroma[std::size_t{ay.cells[by][b]} * cw + ax.cells[bx][a]];
              for (int k = 0; k < 2; ++k) v[k] += sx * sy * c[k];
            }
          }
          row[bx] = v;
        }
        Chroma* out = &filtered[std::size_t{by} * bw];
        for (std::uint32_t bx = 0; bx < bw; ++bx)
          for (int k = 0; k < 2; ++k) {
            float v = ax.near[bx] * row[bx][k];
            if (bx > 0) v += ax.next[bx - 1] * row[bx - 1][k];
            if (bx + 1 < bw) v += ax.next[bx] * row[bx + 1][k];
            out[bx][k] = v;
          }
      }
    });
    // Along y, and the residual seen from the blocks.
    parallel_ranges(bh, 16, execution, [&](std::size_t first, std::size_t last) {
      for (auto by = static_cast<std::uint32_t>(first); by < last; ++by)
        for (std::uint32_t bx = 0; bx < bw; ++bx)
          for (int k = 0; k < 2; ++k) {
            const std::size_t i = std::size_t{by} * bw + bx;
            float v = ay.near[by] * filtered[i][k];
            if (by > 0) v += ay.next[by - 1] * filtered[i - bw][k];
            if (by + 1 < bh) v += ay.next[by] * filtered[i + bw][k];
            blocks[i][k] = target[i][k] - v;
          }
    });
    // Each cell gathers the residual of its blocks.
    parallel_ranges(ch, 4, execution, [&](std::size_t first, std::size_t last) {
      std::vector<Chroma> along(bw);
      for (auto i = static_cast<std::uint32_t>(first); i < last; ++i) {
        const auto [top, bottom] = ay.blocks_of[i];
        for (std::uint32_t bx = 0; bx < bw; ++bx) {
          Chroma v{};
          for (std::uint32_t by = top; by < bottom; ++by)
            for (int k = 0; k < 2; ++k) v[k] += ay.share_of(by, i) * blocks[std::size_t{by} * bw + bx][k];
          along[bx] = v;
        }
        for (std::uint32_t j = 0; j < cw; ++j) {
          const std::size_t cell = std::size_t{i} * cw + j;
          if (known[cell] || weight[cell] <= 0) continue;
          Chroma step{};
          for (std::uint32_t bx = ax.blocks_of[j][0]; bx < ax.blocks_of[j][1]; ++bx)
            for (int k = 0; k < 2; ++k) step[k] += ax.share_of(bx, j) * along[bx][k];
          for (int k = 0; k < 2; ++k) chroma[cell][k] += kRelaxation * step[k] / weight[cell];
        }
      }
    });
  }
  for (std::size_t i = 0; i < cells; ++i) {
    if (known[i]) continue;
    std::uint8_t* p = &sampled.pixels[i * 4];
    const float y = ycbcr(rgb_of(p))[0], b = chroma[i][0], r = chroma[i][1];
    const float rgb[3] = {y + 1.402f * r, y - 0.344136f * b - 0.714136f * r, y + 1.772f * b};
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(std::lround(rgb[c]), 0L, 255L));
  }
}

// After a codec's chroma blur, each sampled colour that its flat patches' palette
// explains closely is moved onto it: a palette colour whose luma and chroma, the
// chroma blended towards the mean of the cell's four neighbours (by at most
// kMostBlend), lie within kFit levels of the sample's in YCbCr, the next colour
// explaining it at best half as well. One-colour cells and translucent ones keep
// their colour.
void snap_to_palette(RgbaImage& sampled, const std::vector<std::uint8_t>& exact) {
  constexpr float kMostBlend = 0.6f, kFit = 8;
  const Palette palette = palette_of(sampled);
  if (palette.colours.size() < 2) return;
  std::vector<Colour> palette_ycc;
  for (const Colour& c : palette.colours) palette_ycc.push_back(ycbcr(c));
  const std::uint32_t w = sampled.width, h = sampled.height;
  const RgbaImage before = sampled;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = std::size_t{y} * w + x;
      std::uint8_t* p = &sampled.pixels[i * 4];
      if (exact[i] != 0 || p[3] != 255) continue;
      Colour around{};
      int count = 0;
      auto add = [&](std::uint32_t nx, std::uint32_t ny) {
        const Colour n = rgb_of(before.at(nx, ny));
        for (int c = 0; c < 3; ++c) around[c] += n[c];
        ++count;
      };
      if (x > 0) add(x - 1, y);
      if (x + 1 < w) add(x + 1, y);
      if (y > 0) add(x, y - 1);
      if (y + 1 < h) add(x, y + 1);
      if (count == 0) continue;
      for (int c = 0; c < 3; ++c) around[c] /= static_cast<float>(count);
      const Colour sample = ycbcr(rgb_of(p)), towards = ycbcr(around);
      float first = std::numeric_limits<float>::max(), second = first;
      std::size_t best = 0;
      for (std::size_t k = 0; k < palette_ycc.size(); ++k) {
        const Colour& q = palette_ycc[k];
        float along = 0, length = 0;
        for (int c = 1; c < 3; ++c) {
          along += (sample[c] - q[c]) * (towards[c] - q[c]);
          length += (towards[c] - q[c]) * (towards[c] - q[c]);
        }
        const float t = length > 0 ? std::clamp(along / length, 0.0f, kMostBlend) : 0.0f;
        Colour blended = q;
        for (int c = 1; c < 3; ++c) blended[c] = q[c] + t * (towards[c] - q[c]);
        const float d = colour_distance(blended, sample);
        if (d < first) {
          second = first, first = d, best = k;
        } else if (d < second) {
          second = d;
        }
      }
      if (first <= kFit && 2 * first <= second)
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::lround(palette.colours[best][c]));
    }
}

// The value at the centre of a smooth run of `n` values (one axis of a cell): on an
// odd run the middle value, on an even one the two middle values each carried out
// to the centre along the slope of their outer neighbour, both exact for a bilinear
// upscale and close for a bicubic one. Where these disagree by more than a slope
// explains, the next pair on each side is carried out as well and the median is
// taken, so that one stray value or a border a pixel off does not decide. Values
// that are all alike give exactly that.
float smooth_centre_of(const float* v, std::uint32_t n) {
  // How far the estimates may disagree before the one of them that stands out is
  // taken for a stray value; the slopes of a bicubic upscale stay within it.
  constexpr float kStray = 24;
  if (n == 1) return v[0];
  if (n == 2) return (v[0] + v[1]) / 2;
  auto median3 = [](float a, float b, float c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); };
  if (n % 2 == 1) {
    const std::uint32_t c = n / 2;
    if (n < 5) return v[c];
    const float left = 2 * v[c - 1] - v[c - 2], right = 2 * v[c + 1] - v[c + 2];
    const bool stray = v[c] < std::min(left, right) - kStray || v[c] > std::max(left, right) + kStray;
    return stray ? median3(v[c], left, right) : v[c];
  }
  const std::uint32_t c0 = n / 2 - 1, c1 = n / 2;
  // On a run of 4 the outer pixels are the cell's border pixels, which a blur
  // leans most: the middle two are truer than any slope through them.
  if (n < 6) return (v[c0] + v[c1]) / 2;
  const float left = 1.5f * v[c0] - 0.5f * v[c0 - 1], right = 1.5f * v[c1] - 0.5f * v[c1 + 1];
  if (std::abs(left - right) <= kStray) return (left + right) / 2;
  std::array<float, 4> at{left, right, 2.5f * v[c0 - 1] - 1.5f * v[c0 - 2], 2.5f * v[c1 + 1] - 1.5f * v[c1 + 2]};
  std::sort(at.begin(), at.end());
  return (at[1] + at[2]) / 2;
}

// The colour at the centre of a smooth cell xs × ys, into `out`: smooth_centre_of
// along each row of the cell, then down the column of those centres, per channel.
void smooth_centre(ImageView image, Span xs, Span ys, std::vector<float>& along, std::vector<float>& centres,
                   std::uint8_t* out) {
  for (int c = 0; c < 4; ++c) {
    centres.clear();
    for (std::uint32_t y = ys.begin; y < ys.end; ++y) {
      along.clear();
      for (std::uint32_t x = xs.begin; x < xs.end; ++x) along.push_back(static_cast<float>(image.at(x, y)[c]));
      centres.push_back(smooth_centre_of(along.data(), xs.size()));
    }
    const float value = smooth_centre_of(centres.data(), ys.size());
    out[c] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
  }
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
  // Per cell, row-major: every pixel of it alike (bytes, as rows are sampled in parallel).
  std::vector<std::uint8_t> exact(std::size_t{out.width} * out.height);
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  // The noise of the whole image, from every eighth row: its flat parts, which most
  // images have plenty of, decide it, not the kinks of a smooth upscale.
  std::vector<std::uint8_t> image_differences;
  const float noise_of_image = noise_level(image, {0, image.width}, {0, image.height}, image_differences, 8);
  const bool noisy = noise_of_image >= kNoisyImage;
  const BorderSharpness sharpness = border_sharpness(image, grid.columns);
  // Luma that changes in one step at the borders of a noisy image: the noise, not a
  // blur, moves the cells' outer pixels, and a cell's median is taken over all of
  // it (a small cell's central part holds a pixel or two, noise and all).
  const bool own_pixels = noisy && sharpness.luma >= 0.5f;
  // Luma that changes in one step and chroma that does not: a codec's half-resolution
  // chroma.
  const bool codec_chroma = sharpness.luma >= 0.5f && sharpness.chroma >= 0 && sharpness.chroma < 0.25f;
  parallel_ranges(out.height, 1, execution_for(pixels, execution), [&](std::size_t first, std::size_t last) {
    Channels channels;
    std::vector<std::uint8_t> differences;
    std::vector<float> along, centres;
    for (std::size_t i = first; i < last; ++i) {
      const Span ys = central_part(grid.rows[i], grid.rows[i + 1]);
      const Span core_ys = core_part(grid.rows[i], grid.rows[i + 1]);
      std::uint8_t* dst = out.at(0, static_cast<std::uint32_t>(i));
      for (std::uint32_t j = 0; j < out.width; ++j, dst += 4) {
        const Span xs = central_part(grid.columns[j], grid.columns[j + 1]);
        const Span core_xs = core_part(grid.columns[j], grid.columns[j + 1]);
        // The cell's noise over all of it: the kink that a smooth upscale leaves at
        // the centre is then one difference of several on each row. A cell under 5
        // pixels has too few to tell, and takes the image's noise.
        const Span whole_xs{grid.columns[j], grid.columns[j + 1]}, whole_ys{grid.rows[i], grid.rows[i + 1]};
        if (one_colour(image, whole_xs, whole_ys)) {
          std::memcpy(dst, image.at(whole_xs.begin, whole_ys.begin), 4);
          exact[i * out.width + j] = 1;
          continue;
        }
        const float noise = whole_xs.size() < 5 ? noise_of_image : noise_level(image, whole_xs, whole_ys, differences);
        if (noise < kSmoothNoise) {
          // Without noise the very centre is the truest: even the core of a smooth
          // upscale or a blur leans towards the neighbours.
          smooth_centre(image, whole_xs, whole_ys, along, centres, dst);
        } else if (own_pixels) {
          channel_medians(image, whole_xs, whole_ys, channels, dst);
        } else {
          channel_medians(image, xs, ys, channels, dst);
          // A soft edge blends the neighbours' colours in towards the cell's edges,
          // which pulls the central median their way; the core's median then wins,
          // unless the gap is what the cell's noise explains, so that a noisy cell
          // keeps the median of its many pixels.
          std::uint8_t core[4];
          channel_medians(image, core_xs, core_ys, channels, core);
          int gap = 0;
          for (int c = 0; c < 4; ++c) gap = std::max(gap, std::abs(dst[c] - core[c]));
          const float core_pixels = static_cast<float>(core_xs.size() * core_ys.size());
          const float explained = 2.0f * noise / std::sqrt(core_pixels) + 2.0f;
          if (static_cast<float>(gap) > explained) std::memcpy(dst, core, 4);
        }
        // Pixels of alpha 0 may keep any colour; an invisible cell keeps its centre
        // pixel's, as the pixel art had it, rather than a mix of its channels.
        const std::uint8_t* centre = image.at((xs.begin + xs.end) / 2, (ys.begin + ys.end) / 2);
        if (dst[3] == 0 && centre[3] == 0) std::memcpy(dst, centre, 4);
      }
    }
  });
  // Noise of a few levels hides the blur between cells and spreads the palette: an
  // image that noisy keeps its sampled colours.
  if (!noisy) undo_cell_blur(out, exact);
  if (codec_chroma) {
    unbleed_chroma(image, grid, out, exact, execution_for(pixels, execution));
    snap_to_palette(out, exact);
  }
  return out;
}

}  // namespace quarvel
