// block_uniformity measured exactly, for the phases that the scale search cannot
// settle from its bounds. The first pass (counts and integer sums) reads each block's
// pixels in any order. The second pass measures eight blocks at once, one per vector
// lane; within a lane every operation and the order of its sum are exactly those of
// measuring that block alone, so the result is bit-identical to a plain loop.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/block_grid.h"
#include "engine/cpu_features.h"
#include "engine/pixel_lanes.h"
#include "engine/scale_search.h"

namespace quarvel {
namespace {

constexpr int kLanes = lanes::kWidth;
using lanes::I32;
using lanes::U32;

struct BlockMeasure {
  std::uint32_t opaque = 0;
  float mean_r = 0, mean_g = 0, mean_b = 0;
  bool flat = false;  // every opaque pixel has the same RGB
  float spread = 0;   // Σ ((G − mG)² + (R − mR)²) + (B − mB)²
};

// Running totals of the first pass, one lane per pixel column of a chunk.
struct CountLanes {
  I32 count{}, sum_r{}, sum_g{}, sum_b{};
  U32 any_bits{}, all_bits = ~U32{};

  [[gnu::always_inline]] void add(const U32& v, const I32& keep) {
    const I32 mask = lanes::opaque(v) & keep;
    const U32 umask = reinterpret_cast<const U32&>(mask);
    count -= mask;
    sum_r += lanes::channel(v, 0) & mask;
    sum_g += lanes::channel(v, 1) & mask;
    sum_b += lanes::channel(v, 2) & mask;
    const U32 rgb = v & 0xffffffu;
    any_bits |= rgb & umask;
    all_bits &= rgb | ~umask;
  }
};

// First pass over one block: opaque count, channel sums, means, and flatness (the OR
// and the AND of the opaque pixels' RGB agree only when all are equal). The sums are
// integers, so the pixels may be taken a row chunk at a time; a row's last, partial
// chunk is read overlapping the one before it, with the lanes already counted masked off.
[[gnu::always_inline]] inline BlockMeasure measure_counts(const std::uint8_t* origin, std::size_t row_bytes,
                                                          std::uint32_t s) {
  CountLanes acc;
  const std::uint32_t whole = s / kLanes * kLanes;
  const std::uint32_t rest = s - whole;
  I32 tail_keep;
  for (int j = 0; j < kLanes; ++j) tail_keep[j] = j >= kLanes - static_cast<int>(rest) ? -1 : 0;
  const I32 all = ~I32{};
  for (std::uint32_t dy = 0; dy < s; ++dy) {
    const std::uint8_t* row = origin + dy * row_bytes;
    for (std::uint32_t dx = 0; dx < whole; dx += kLanes) acc.add(lanes::load_pixels(row + dx * 4), all);
    if (rest != 0) acc.add(lanes::load_pixels(row + (s - kLanes) * 4), tail_keep);
  }
  BlockMeasure m;
  std::uint32_t sums[3] = {0, 0, 0};
  std::uint32_t any = 0, every = 0xffffffu;
  for (int j = 0; j < kLanes; ++j) {
    m.opaque += static_cast<std::uint32_t>(acc.count[j]);
    sums[0] += static_cast<std::uint32_t>(acc.sum_r[j]);
    sums[1] += static_cast<std::uint32_t>(acc.sum_g[j]);
    sums[2] += static_cast<std::uint32_t>(acc.sum_b[j]);
    any |= acc.any_bits[j];
    every &= acc.all_bits[j];
  }
  if (m.opaque == 0) return m;
  const float k = static_cast<float>(m.opaque);
  m.mean_r = static_cast<float>(sums[0]) / k;
  m.mean_g = static_cast<float>(sums[1]) / k;
  m.mean_b = static_cast<float>(sums[2]) / k;
  m.flat = any == every;
  return m;
}

// The same for blocks narrower than one chunk, pixel by pixel.
BlockMeasure measure_counts_narrow(const std::uint8_t* origin, std::size_t row_bytes, std::uint32_t s) {
  BlockMeasure m;
  std::uint32_t sums[3] = {0, 0, 0};
  std::uint32_t any = 0, every = 0xffffffu;
  for (std::uint32_t dy = 0; dy < s; ++dy)
    for (std::uint32_t dx = 0; dx < s; ++dx) {
      const std::uint8_t* p = origin + dy * row_bytes + dx * 4;
      if (p[3] <= 128) continue;
      ++m.opaque;
      for (int c = 0; c < 3; ++c) sums[c] += p[c];
      const std::uint32_t rgb = lanes::pixel_word(p) & 0xffffffu;
      any |= rgb;
      every &= rgb;
    }
  if (m.opaque == 0) return m;
  const float k = static_cast<float>(m.opaque);
  m.mean_r = static_cast<float>(sums[0]) / k;
  m.mean_g = static_cast<float>(sums[1]) / k;
  m.mean_b = static_cast<float>(sums[2]) / k;
  m.flat = any == every;
  return m;
}


// Second pass over up to eight blocks, in each block's row-major order. A row is
// read eight pixels at a time from every block and transposed, so that each vector
// holds one pixel of every block; a row's last, partial piece is read overlapping
// the one before it (or past the block's edge when the block is narrower than
// eight) and only its new pixels are added. A transparent pixel adds +0, which
// leaves a sum of non-negative terms unchanged. Reads up to eight pixels from each
// block row's start, which the caller guarantees to lie inside the buffer.
[[gnu::always_inline]] inline void measure_spread(const std::uint8_t* const* origins, std::size_t row_bytes,
                                                  std::uint32_t s, BlockMeasure* const* out, int used) {
  lanes::F32 mean_r{}, mean_g{}, mean_b{};
  for (int j = 0; j < used; ++j) {
    mean_r[j] = out[j]->mean_r;
    mean_g[j] = out[j]->mean_g;
    mean_b[j] = out[j]->mean_b;
  }
  lanes::F32 spread{};
  for (std::uint32_t dy = 0; dy < s; ++dy) {
    const std::size_t row = dy * row_bytes;
    for (std::uint32_t first = 0; first < s; first += 8) {
      const std::uint32_t start = s >= 8 ? std::min(first, s - 8) : 0;
      lanes::U32 columns[8];
      for (int j = 0; j < 8; ++j) columns[j] = lanes::load_pixels(origins[j] + row + std::size_t{start} * 4);
      lanes::transpose(columns);
      for (std::uint32_t dx = first; dx < std::min(first + 8, s); ++dx) {
        const lanes::U32 v = columns[dx - start];
        const lanes::I32 opaque = lanes::opaque(v);
        const lanes::F32 dr = lanes::to_float(lanes::channel(v, 0)) - mean_r;
        const lanes::F32 dg = lanes::to_float(lanes::channel(v, 1)) - mean_g;
        const lanes::F32 db = lanes::to_float(lanes::channel(v, 2)) - mean_b;
        const lanes::F32 term = (dg * dg + dr * dr) + db * db;
        spread += lanes::select(opaque, term);
      }
    }
  }
  for (int j = 0; j < used; ++j) out[j]->spread = spread[j];
}

[[gnu::always_inline]] inline float measure_uniformity(const std::uint8_t* pixels, std::size_t row_bytes,
                                                       const BlockGrid& grid) {
  const std::uint32_t s = grid.scale;
  // Block origins in visiting order: block rows outer, block columns inner.
  std::vector<const std::uint8_t*> origins;
  for (std::uint64_t t = 0; t < grid.rows; t += grid.stride)
    for (std::uint64_t c = 0; c < grid.columns; c += grid.stride)
      origins.push_back(pixels + (grid.top + s * t) * row_bytes + (grid.left + s * c) * 4);

  std::vector<BlockMeasure> measures(origins.size());
  for (std::size_t i = 0; i < origins.size(); ++i)
    measures[i] = s >= static_cast<std::uint32_t>(kLanes) ? measure_counts(origins[i], row_bytes, s)
                                                          : measure_counts_narrow(origins[i], row_bytes, s);

  // Only blocks that count and are not flat need the second pass; a flat block's
  // deviations are all exactly 0 (an integer sum k·v divided by k gives v back).
  std::vector<std::size_t> varied;
  for (std::size_t i = 0; i < measures.size(); ++i)
    if (measures[i].opaque >= 2 && !measures[i].flat) varied.push_back(i);
  for (std::size_t first = 0; first < varied.size(); first += 8) {
    const int used = static_cast<int>(std::min<std::size_t>(8, varied.size() - first));
    const std::uint8_t* group[8];
    BlockMeasure* targets[8];
    for (int j = 0; j < 8; ++j) {
      const std::size_t index = varied[first + std::min(j, used - 1)];
      group[j] = origins[index];
      targets[j] = &measures[index];
    }
    measure_spread(group, row_bytes, s, targets, used);
  }

  float total = 0.0f;
  std::uint32_t measured = 0;
  for (const BlockMeasure& m : measures) {
    if (m.opaque < 2) continue;
    total += m.spread / static_cast<float>(3 * m.opaque);
    ++measured;
  }
  if (measured == 0) return kNoBlocks;
  return total / static_cast<float>(measured);
}

}  // namespace

float block_uniformity(ImageView image, std::uint32_t scale, std::uint32_t phase_x, std::uint32_t phase_y) {
  const BlockGrid grid = block_grid(image.width, image.height, scale, phase_x, phase_y);
  if (!grid.measurable()) return kNoBlocks;
  // The second pass reads eight pixels from the start of every block row. Only an
  // image a few rows high can put such a read past its last pixel: measure a copy
  // with room after it.
  const std::uint64_t last_row = std::uint64_t{grid.top} + std::uint64_t{grid.scale} * grid.rows - 1;
  const std::uint64_t last_column = grid.left + std::uint64_t{grid.scale} * (grid.columns - 1);
  std::vector<std::uint8_t> padded;
  if (last_row * image.stride + last_column * 4 + 32 > image.extent()) {
    padded.assign(image.height * image.stride + 32, 0);
    for (std::uint32_t y = 0; y < image.height; ++y) std::memcpy(&padded[y * image.stride], image.row(y), image.width * 4);
    image.pixels = padded.data();
  }
  float value = kNoBlocks;
  run_with_best_vectors([&] [[gnu::always_inline]] { value = measure_uniformity(image.pixels, image.stride, grid); });
  return value;
}

}  // namespace quarvel
