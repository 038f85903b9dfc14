// SPDX-License-Identifier: GPL-3.0-or-later
// block_uniformity measured exactly, for the phases that the scale search cannot
// settle from its bounds. Blocks are measured W at a time, one per vector lane:
// their pixels are transposed once so that each vector holds the same pixel of
// every block, and both passes (counts and sums, then the spread about the means)
// read them in the block's row-major order. Within a lane every operation and the
// order of its sum are exactly those of measuring that block alone, so the result
// is bit-identical to a plain loop.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/scale/block_grid.h"
#include "engine/scale/cpu_features.h"
#include "engine/scale/pixel_lanes.h"
#include "engine/scale/scale_search.h"

namespace quarvel {
namespace {

// The widest vector reads this many pixels from the start of a block's row.
constexpr std::size_t kMaxLanes = 16;

// Row dy of a gathered block starts at vector dy · pitch: at least a whole
// vector's worth, so that every piece read is stored whole.
constexpr std::uint32_t pitch_of(std::uint32_t s, int w) { return std::max<std::uint32_t>(s, w); }

// Pixel (dx, dy) of W blocks, one vector per pixel at dy · pitch + dx: each block
// row is read W pixels at a time from every block and transposed. A row's last,
// partial piece is read overlapping the one before it (or past the block's edge
// when the block is narrower than W); the pixels read twice are stored twice.
template <int W>
[[gnu::always_inline]] inline void gather_blocks(const std::uint8_t* const* origins, std::size_t row_bytes,
                                                 std::uint32_t s, std::uint32_t* pixels) {
  const std::uint32_t pitch = pitch_of(s, W);
  for (std::uint32_t dy = 0; dy < s; ++dy) {
    const std::size_t row = dy * row_bytes;
    for (std::uint32_t first = 0; first < s; first += W) {
      const std::uint32_t start = s >= W ? std::min(first, s - W) : 0;
      lanes::U32<W> columns[W];
#pragma GCC unroll 16
      for (int j = 0; j < W; ++j) columns[j] = lanes::load_pixels<W>(origins[j] + row + std::size_t{start} * 4);
      lanes::transpose(columns);
      std::uint32_t* out = pixels + (std::size_t{dy} * pitch + start) * W;
#pragma GCC unroll 16
      for (int j = 0; j < W; ++j) lanes::store(out + j * W, columns[j]);
    }
  }
}

// Adds the values of up to W blocks, whose pixels `pixels` holds, to `total` in
// lane order, counting those with two or more opaque pixels in `measured`.
template <int W>
[[gnu::always_inline]] inline void measure_blocks(const std::uint32_t* pixels, std::uint32_t s, int used, float& total,
                                                  std::uint32_t& measured) {
  using U = lanes::U32<W>;
  using I = lanes::I32<W>;
  using F = lanes::F32<W>;
  const std::uint32_t pitch = pitch_of(s, W);
  // First pass: opaque count, channel sums and whether all opaque pixels share
  // their RGB (the OR and the AND of their RGB agree only then).
  I count{}, sum_r{}, sum_g{}, sum_b{};
  U any_bits{}, all_bits = ~U{};
  for (std::uint32_t dy = 0; dy < s; ++dy)
    for (std::uint32_t dx = 0; dx < s; ++dx) {
      const U v = lanes::load<U>(pixels + (dy * pitch + dx) * W);
      const I mask = lanes::opaque(v);
      const U umask = reinterpret_cast<const U&>(mask);
      count -= mask;
      sum_r += lanes::channel(v, 0) & mask;
      sum_g += lanes::channel(v, 1) & mask;
      sum_b += lanes::channel(v, 2) & mask;
      const U rgb = v & 0xffffffu;
      any_bits |= rgb & umask;
      all_bits &= rgb | ~umask;
    }
  const F k = lanes::to_float(count);
  const F mean_r = lanes::to_float(sum_r) / k, mean_g = lanes::to_float(sum_g) / k, mean_b = lanes::to_float(sum_b) / k;
  // Second pass, only when some block that counts is not flat: a flat block's
  // deviations are all exactly 0 (an integer sum k·v divided by k gives v back).
  const I varied = (count >= 2) & (any_bits != all_bits);
  F spread{};
  bool any_varied = false;
  for (int j = 0; j < used; ++j) any_varied |= varied[j] != 0;
  if (any_varied)
    for (std::uint32_t dy = 0; dy < s; ++dy)
      for (std::uint32_t dx = 0; dx < s; ++dx) {
        const U v = lanes::load<U>(pixels + (dy * pitch + dx) * W);
        const F dr = lanes::to_float(lanes::channel(v, 0)) - mean_r;
        const F dg = lanes::to_float(lanes::channel(v, 1)) - mean_g;
        const F db = lanes::to_float(lanes::channel(v, 2)) - mean_b;
        // A transparent pixel adds +0, which leaves a sum of non-negative terms unchanged.
        spread += lanes::select(lanes::opaque(v), (dg * dg + dr * dr) + db * db);
      }
  for (int j = 0; j < used; ++j) {
    const auto opaque = static_cast<std::uint32_t>(count[j]);
    if (opaque < 2) continue;
    total += spread[j] / static_cast<float>(3 * opaque);
    ++measured;
  }
}

template <int W>
[[gnu::always_inline]] inline float measure_uniformity(const std::uint8_t* pixels, std::size_t row_bytes,
                                                       const BlockGrid& grid) {
  const std::uint32_t s = grid.scale;
  // Pixel i of lane j at i · W + j.
  thread_local std::vector<std::uint32_t> block_pixels;
  const std::size_t size = std::size_t{s} * pitch_of(s, W) * W;
  if (block_pixels.size() < size) block_pixels.resize(size);
  float total = 0.0f;
  std::uint32_t measured = 0;
  // Blocks in visiting order, block rows outer and block columns inner, W at a time.
  const std::uint8_t* origins[W];
  int used = 0;
  const std::uint64_t sampled_columns = (grid.columns + grid.stride - 1) / grid.stride;
  const std::uint64_t sampled = sampled_columns * ((grid.rows + grid.stride - 1) / grid.stride);
  for (std::uint64_t b = 0; b < sampled; ++b) {
    const std::uint64_t t = b / sampled_columns * grid.stride, c = b % sampled_columns * grid.stride;
    origins[used++] = pixels + (grid.top + s * t) * row_bytes + (grid.left + s * c) * 4;
    if (used < W && b + 1 < sampled) continue;
    for (int j = used; j < W; ++j) origins[j] = origins[used - 1];
    gather_blocks<W>(origins, row_bytes, s, block_pixels.data());
    measure_blocks<W>(block_pixels.data(), s, used, total, measured);
    used = 0;
  }
  if (measured == 0) return kNoBlocks;
  return total / static_cast<float>(measured);
}

}  // namespace

float block_uniformity(ImageView image, std::uint32_t scale, std::uint32_t phase_x, std::uint32_t phase_y) {
  const BlockGrid grid = block_grid(image.width, image.height, scale, phase_x, phase_y);
  if (!grid.measurable()) return kNoBlocks;
  // Every block row is read kMaxLanes pixels at a time from its start. Only an
  // image a few rows high can put such a read past its last pixel: measure a copy
  // with room after it.
  const std::uint64_t last_row = std::uint64_t{grid.top} + std::uint64_t{grid.scale} * grid.rows - 1;
  const std::uint64_t last_column = grid.left + std::uint64_t{grid.scale} * (grid.columns - 1);
  const std::size_t reach = 4 * std::max<std::size_t>(kMaxLanes, grid.scale);
  std::vector<std::uint8_t> padded;
  if (last_row * image.stride + last_column * 4 + reach > image.extent()) {
    padded.assign(image.height * image.stride + reach, 0);
    for (std::uint32_t y = 0; y < image.height; ++y)
      std::memcpy(&padded[y * image.stride], image.row(y), image.width * 4);
    image.pixels = padded.data();
  }
  float value = kNoBlocks;
  run_with_best_vectors([&] [[gnu::always_inline]] (auto width) {
    value = measure_uniformity<decltype(width)::value>(image.pixels, image.stride, grid);
  });
  return value;
}

}  // namespace quarvel
