// block_uniformity, the hot loop of the scale search. The first pass (counts and
// integer sums) comes from the search's table of block sums or from the pixels,
// in any order. The second pass measures eight blocks at once, one per vector lane;
// within a lane every operation and the order of its sum are exactly those of
// measuring that block alone, so the result is bit-identical to a plain loop.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/block_sum_table.h"
#include "engine/pixel_lanes.h"
#include "engine/scale_search.h"

namespace quarvel {
namespace {

constexpr int kLanes = lanes::kWidth;
using lanes::F32;
using lanes::I32;
using lanes::U32;

// The pixel at `offset` bytes from each lane's block origin, assembled in one
// expression so the compiler builds it in registers.
template <std::size_t... J>
[[gnu::always_inline]] inline U32 gather_lanes(const std::uint8_t* const* origins, std::size_t offset,
                                               std::index_sequence<J...>) {
  return U32{lanes::pixel_word(origins[J] + offset)...};
}
[[gnu::always_inline]] inline U32 gather(const std::uint8_t* const* origins, std::size_t offset) {
  return gather_lanes(origins, offset, std::make_index_sequence<kLanes>{});
}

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

// The first pass from a block's totals. All opaque RGB are equal exactly when
// k·Σ(R² + G² + B²) = (ΣR)² + (ΣG)² + (ΣB)², since k·Σv² − (Σv)² = Σ over pairs (vᵢ − vⱼ)².
BlockMeasure measure_from(const BlockTotals& t) {
  BlockMeasure m;
  m.opaque = t.opaque;
  if (m.opaque == 0) return m;
  const float k = static_cast<float>(m.opaque);
  m.mean_r = static_cast<float>(t.sum_r) / k;
  m.mean_g = static_cast<float>(t.sum_g) / k;
  m.mean_b = static_cast<float>(t.sum_b) / k;
  const std::uint64_t r = t.sum_r, g = t.sum_g, b = t.sum_b;
  m.flat = std::uint64_t{t.opaque} * t.sum_squares == r * r + g * g + b * b;
  return m;
}

// Second pass over up to eight blocks, in each block's row-major order. A
// transparent pixel adds +0, which leaves a sum of non-negative terms unchanged.
[[gnu::always_inline]] inline void measure_spread(const std::uint8_t* const* origins, std::size_t row_bytes,
                                                  std::uint32_t s, BlockMeasure* const* out, int used) {
  F32 mean_r{}, mean_g{}, mean_b{};
  for (int j = 0; j < used; ++j) {
    mean_r[j] = out[j]->mean_r;
    mean_g[j] = out[j]->mean_g;
    mean_b[j] = out[j]->mean_b;
  }
  F32 spread{};
  for (std::uint32_t dy = 0; dy < s; ++dy) {
    const std::size_t row = dy * row_bytes;
    for (std::uint32_t dx = 0; dx < s; ++dx) {
      const U32 v = gather(origins, row + std::size_t{dx} * 4);
      const I32 mask = lanes::opaque(v);
      const F32 dr = lanes::to_float(lanes::channel(v, 0)) - mean_r;
      const F32 dg = lanes::to_float(lanes::channel(v, 1)) - mean_g;
      const F32 db = lanes::to_float(lanes::channel(v, 2)) - mean_b;
      const F32 term = (dg * dg + dr * dr) + db * db;
      spread += lanes::select(mask, term);
    }
  }
  for (int j = 0; j < used; ++j) out[j]->spread = spread[j];
}

[[gnu::always_inline]] inline float measure_uniformity(const RgbaImage& image, const BlockSumTable* table,
                                                       std::uint32_t scale, std::uint32_t phase_x,
                                                       std::uint32_t phase_y) {
  const std::uint32_t s = scale;
  const std::uint32_t px = phase_x % s;
  const std::uint32_t py = phase_y % s;
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  const std::uint32_t mx = w / 6;
  const std::uint32_t my = h / 6;
  const std::uint64_t inner_w = std::uint64_t{w} - 2ull * mx;
  const std::uint64_t inner_h = std::uint64_t{h} - 2ull * my;
  const std::uint64_t nx = inner_w > px ? (inner_w - px) / s : 0;
  const std::uint64_t ny = inner_h > py ? (inner_h - py) / s : 0;
  if (nx < 2 || ny < 2) return kNoBlocks;

  const auto blocks = static_cast<std::uint32_t>(nx * ny);  // unsigned 32-bit, as specified
  const std::uint32_t stride =
      std::max(1u, static_cast<std::uint32_t>(std::ceil(std::sqrt(static_cast<float>(blocks) / 400.0f))));

  // Block origins in visiting order: block rows outer, block columns inner.
  const std::size_t row_bytes = std::size_t{w} * 4;
  std::vector<const std::uint8_t*> origins;
  for (std::uint64_t t = 0; t < ny; t += stride)
    for (std::uint64_t c = 0; c < nx; c += stride)
      origins.push_back(image.pixels.data() + (my + py + s * t) * row_bytes + (mx + px + s * c) * 4);

  std::vector<BlockMeasure> measures(origins.size());
  if (table && s <= BlockSumTable::kMaxBlock) {
    std::size_t i = 0;
    for (std::uint64_t t = 0; t < ny; t += stride)
      for (std::uint64_t c = 0; c < nx; c += stride, ++i)
        measures[i] = measure_from(table->block(static_cast<std::uint32_t>(mx + px + s * c),
                                                static_cast<std::uint32_t>(my + py + s * t), s));
  } else {
    for (std::size_t i = 0; i < origins.size(); ++i)
      measures[i] = s >= static_cast<std::uint32_t>(kLanes) ? measure_counts(origins[i], row_bytes, s)
                                                            : measure_counts_narrow(origins[i], row_bytes, s);
  }

  // Only blocks that count and are not flat need the second pass; a flat block's
  // deviations are all exactly 0 (an integer sum k·v divided by k gives v back).
  std::vector<std::size_t> varied;
  for (std::size_t i = 0; i < measures.size(); ++i)
    if (measures[i].opaque >= 2 && !measures[i].flat) varied.push_back(i);
  for (std::size_t first = 0; first < varied.size(); first += kLanes) {
    const int used = static_cast<int>(std::min<std::size_t>(kLanes, varied.size() - first));
    const std::uint8_t* group[kLanes];
    BlockMeasure* targets[kLanes];
    for (int j = 0; j < kLanes; ++j) {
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

// The measure built for AVX2 and for the baseline, chosen once per process; the
// lanes' arithmetic is IEEE single precision either way, so both give the same bits.
__attribute__((target("avx2"))) float measure_uniformity_avx2(const RgbaImage& image, const BlockSumTable* table,
                                                             std::uint32_t scale, std::uint32_t phase_x,
                                                             std::uint32_t phase_y) {
  return measure_uniformity(image, table, scale, phase_x, phase_y);
}
float measure_uniformity_baseline(const RgbaImage& image, const BlockSumTable* table, std::uint32_t scale,
                                  std::uint32_t phase_x, std::uint32_t phase_y) {
  return measure_uniformity(image, table, scale, phase_x, phase_y);
}

}  // namespace

float block_uniformity(const RgbaImage& image, std::uint32_t scale, std::uint32_t phase_x, std::uint32_t phase_y) {
  return block_uniformity(image, nullptr, scale, phase_x, phase_y);
}

float block_uniformity(const RgbaImage& image, const BlockSumTable* table, std::uint32_t scale,
                       std::uint32_t phase_x, std::uint32_t phase_y) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? measure_uniformity_avx2(image, table, scale, phase_x, phase_y)
              : measure_uniformity_baseline(image, table, scale, phase_x, phase_y);
}

}  // namespace quarvel
