// block_uniformity, the hot loop of the scale search. Blocks are independent, so
// eight of them are measured at once, one per vector lane; within a lane every
// operation and the order of its sum are exactly those of measuring that block
// alone, so the result is bit-identical to a plain block-by-block loop.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/scale_search.h"

// The vector helpers are always inlined into block_uniformity, so the ABI for
// passing wide vectors between functions never comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quarvel {
namespace {

constexpr int kLanes = 8;
using U32s = std::uint32_t __attribute__((vector_size(kLanes * 4)));
using I32s = std::int32_t __attribute__((vector_size(kLanes * 4)));
using F32s = float __attribute__((vector_size(kLanes * 4)));

// R | G << 8 | B << 16 | A << 24, whatever the machine's byte order.
[[gnu::always_inline]] inline std::uint32_t load_pixel(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The pixel at `offset` bytes from each lane's block origin.
[[gnu::always_inline]] inline U32s gather(const std::uint8_t* const* origins, std::size_t offset) {
  U32s v;
  for (int j = 0; j < kLanes; ++j) v[j] = load_pixel(origins[j] + offset);
  return v;
}

// All ones in the lanes whose pixel is opaque (alpha above 128).
[[gnu::always_inline]] inline I32s opaque_mask(U32s v) { return reinterpret_cast<I32s>(v >> 24) > 128; }

[[gnu::always_inline]] inline F32s channel(U32s v, int shift) { return __builtin_convertvector(reinterpret_cast<I32s>((v >> shift) & 0xffu), F32s); }

struct BlockMeasure {
  std::uint32_t opaque = 0;
  float mean_r = 0, mean_g = 0, mean_b = 0;
  bool flat = false;  // every opaque pixel has the same RGB
  float spread = 0;   // Σ ((G − mG)² + (R − mR)²) + (B − mB)²
};

// First pass over up to eight blocks: opaque count, channel sums, means, and
// flatness (the OR and the AND of the opaque pixels' RGB agree only when all are equal).
[[gnu::always_inline]] inline void measure_counts(const std::uint8_t* const* origins, std::size_t row_bytes, std::uint32_t s, BlockMeasure* out,
                    int lanes) {
  I32s count{}, sum_r{}, sum_g{}, sum_b{};
  U32s any_bits{}, all_bits = ~U32s{};
  for (std::uint32_t dy = 0; dy < s; ++dy) {
    const std::size_t row = dy * row_bytes;
    for (std::uint32_t dx = 0; dx < s; ++dx) {
      const U32s v = gather(origins, row + std::size_t{dx} * 4);
      const I32s mask = opaque_mask(v);
      const U32s umask = reinterpret_cast<U32s>(mask);
      const I32s iv = reinterpret_cast<I32s>(v);
      count -= mask;
      sum_r += iv & 0xff & mask;
      sum_g += (iv >> 8) & 0xff & mask;
      sum_b += (iv >> 16) & 0xff & mask;
      const U32s rgb = v & 0xffffffu;
      any_bits |= rgb & umask;
      all_bits &= rgb | ~umask;
    }
  }
  for (int j = 0; j < lanes; ++j) {
    BlockMeasure& m = out[j];
    m.opaque = static_cast<std::uint32_t>(count[j]);
    if (m.opaque == 0) continue;
    const float k = static_cast<float>(m.opaque);
    m.mean_r = static_cast<float>(sum_r[j]) / k;
    m.mean_g = static_cast<float>(sum_g[j]) / k;
    m.mean_b = static_cast<float>(sum_b[j]) / k;
    m.flat = any_bits[j] == (all_bits[j] & 0xffffffu);
  }
}

// Second pass over up to eight blocks, in each block's row-major order. A
// transparent pixel adds +0, which leaves a sum of non-negative terms unchanged.
[[gnu::always_inline]] inline void measure_spread(const std::uint8_t* const* origins, std::size_t row_bytes, std::uint32_t s,
                    BlockMeasure* const* out, int lanes) {
  F32s mean_r{}, mean_g{}, mean_b{};
  for (int j = 0; j < lanes; ++j) {
    mean_r[j] = out[j]->mean_r;
    mean_g[j] = out[j]->mean_g;
    mean_b[j] = out[j]->mean_b;
  }
  F32s spread{};
  for (std::uint32_t dy = 0; dy < s; ++dy) {
    const std::size_t row = dy * row_bytes;
    for (std::uint32_t dx = 0; dx < s; ++dx) {
      const U32s v = gather(origins, row + std::size_t{dx} * 4);
      const I32s mask = opaque_mask(v);
      const F32s dr = channel(v, 0) - mean_r;
      const F32s dg = channel(v, 8) - mean_g;
      const F32s db = channel(v, 16) - mean_b;
      const F32s term = (dg * dg + dr * dr) + db * db;
      spread += reinterpret_cast<F32s>(reinterpret_cast<I32s>(term) & mask);
    }
  }
  for (int j = 0; j < lanes; ++j) out[j]->spread = spread[j];
}

}  // namespace

// Built for the baseline and for AVX2, chosen when the program loads; the lanes'
// arithmetic is IEEE single precision either way.
__attribute__((target_clones("avx2", "default"))) float block_uniformity(const RgbaImage& image,
                                                                          std::uint32_t scale,
                                                                          std::uint32_t phase_x,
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
  for (std::size_t first = 0; first < origins.size(); first += kLanes) {
    const int lanes = static_cast<int>(std::min<std::size_t>(kLanes, origins.size() - first));
    const std::uint8_t* group[kLanes];
    for (int j = 0; j < kLanes; ++j) group[j] = origins[first + std::min(j, lanes - 1)];
    measure_counts(group, row_bytes, s, &measures[first], lanes);
  }

  // Only blocks that count and are not flat need the second pass; a flat block's
  // deviations are all exactly 0 (an integer sum k·v divided by k gives v back).
  std::vector<std::size_t> varied;
  for (std::size_t i = 0; i < measures.size(); ++i)
    if (measures[i].opaque >= 2 && !measures[i].flat) varied.push_back(i);
  for (std::size_t first = 0; first < varied.size(); first += kLanes) {
    const int lanes = static_cast<int>(std::min<std::size_t>(kLanes, varied.size() - first));
    const std::uint8_t* group[kLanes];
    BlockMeasure* targets[kLanes];
    for (int j = 0; j < kLanes; ++j) {
      const std::size_t index = varied[first + std::min(j, lanes - 1)];
      group[j] = origins[index];
      targets[j] = &measures[index];
    }
    measure_spread(group, row_bytes, s, targets, lanes);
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

}  // namespace quarvel
