#include "engine/phase_bounds.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "engine/block_grid.h"
#include "engine/cpu_features.h"
#include "engine/scale_search.h"

// Vectors go in by reference and the helpers are always inlined, so the ABI of
// passing wide vectors between functions never comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quarvel {
namespace {

using U32x8 = std::uint32_t __attribute__((vector_size(32)));
using I32x8 = std::int32_t __attribute__((vector_size(32)));
using I32x4 = std::int32_t __attribute__((vector_size(16)));
using I64x4 = std::int64_t __attribute__((vector_size(32)));
using F64x4 = double __attribute__((vector_size(32)));

// The summed-area rows kept at once: a block row of the largest scale spans them.
constexpr std::uint32_t kRingRows = kMaxCandidateScale + 1;
// Per pixel: opaque count, R, G, B and R² + G² + B², each counted only when opaque.
// A block's totals fit 32 bits, so the tables may wrap: differences stay exact.
constexpr int kQuantities = 5;
// Lanes past a row's last entry read this padding (zero, never used).
constexpr std::size_t kRowPadding = 8;
// Below this many block-bottom rows a band is not worth its warm-up rows.
constexpr std::uint32_t kMinBandRows = 96;
// All bands' rolling tables together stay below this.
constexpr std::size_t kMaxRingBytes = 64u << 20;

constexpr std::size_t scale_offset(std::uint32_t scale) {
  std::size_t offset = 0;
  for (std::uint32_t s = kMinCandidateScale; s < scale; ++s) offset += std::size_t{s} * s;
  return offset;
}
constexpr std::size_t kPhaseCount = scale_offset(kMaxCandidateScale + 1);

// One sampled row of blocks of one scale, at one vertical phase, for a run of
// horizontal phases that share the same blocks across.
struct BlockRow {
  std::uint32_t bottom;   // summed-area row of its lower edge, from the region's top
  std::uint32_t columns;  // whole blocks across
  std::uint32_t stride;
  std::uint8_t scale, phase_y, phase_x_begin, phase_x_end;
};

std::vector<BlockRow> block_rows(const CentralRegion& region) {
  std::vector<BlockRow> rows;
  for (std::uint32_t s = kMinCandidateScale; s <= kMaxCandidateScale; ++s) {
    // Horizontal phases in runs of equal block counts (at most two runs).
    struct Run {
      std::uint32_t begin, end, columns;
    };
    std::vector<Run> runs;
    for (std::uint32_t px = 0; px < s; ++px) {
      const std::uint32_t columns = whole_blocks(region.width, px, s);
      if (!runs.empty() && runs.back().columns == columns)
        runs.back().end = px + 1;
      else
        runs.push_back({px, px + 1, columns});
    }
    for (std::uint32_t py = 0; py < s; ++py) {
      const std::uint32_t block_rows_down = whole_blocks(region.height, py, s);
      for (const Run& run : runs) {
        if (run.columns < 2 || block_rows_down < 2) continue;
        const std::uint32_t stride = sampling_stride(run.columns, block_rows_down);
        for (std::uint64_t t = 0; t < block_rows_down; t += stride)
          rows.push_back({static_cast<std::uint32_t>(py + s * t + s), run.columns, stride, static_cast<std::uint8_t>(s),
                          static_cast<std::uint8_t>(py), static_cast<std::uint8_t>(run.begin),
                          static_cast<std::uint8_t>(run.end)});
      }
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const BlockRow& a, const BlockRow& b) { return a.bottom < b.bottom; });
  return rows;
}

[[gnu::always_inline]] inline U32x8 load8(const std::uint32_t* p) {
  U32x8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store8(std::uint32_t* p, const U32x8& v) { std::memcpy(p, &v, sizeof v); }

// Inclusive prefix sums across the eight lanes.
[[gnu::always_inline]] inline U32x8 lane_prefix(const U32x8& in) {
  U32x8 v = in;
  const U32x8 zero{};
  v += __builtin_shufflevector(zero, v, 0, 8, 9, 10, 11, 12, 13, 14);
  v += __builtin_shufflevector(zero, v, 0, 1, 8, 9, 10, 11, 12, 13);
  v += __builtin_shufflevector(zero, v, 0, 1, 2, 3, 8, 9, 10, 11);
  return v;
}

// Lanes 0–3 or 4–7 of a signed vector, widened to double (exactly: every value
// converted here is below 2³¹).
[[gnu::always_inline]] inline F64x4 low_half(const U32x8& v) {
  const I32x8 s = reinterpret_cast<const I32x8&>(v);
  return __builtin_convertvector(I32x4{s[0], s[1], s[2], s[3]}, F64x4);
}
[[gnu::always_inline]] inline F64x4 high_half(const U32x8& v) {
  const I32x8 s = reinterpret_cast<const I32x8&>(v);
  return __builtin_convertvector(I32x4{s[4], s[5], s[6], s[7]}, F64x4);
}
[[gnu::always_inline]] inline I64x4 low_mask(const I32x8& m) {
  return __builtin_convertvector(I32x4{m[0], m[1], m[2], m[3]}, I64x4);
}
[[gnu::always_inline]] inline I64x4 high_mask(const I32x8& m) {
  return __builtin_convertvector(I32x4{m[4], m[5], m[6], m[7]}, I64x4);
}
[[gnu::always_inline]] inline F64x4 select(const I64x4& mask, const F64x4& v) {
  return reinterpret_cast<F64x4>(reinterpret_cast<I64x4>(v) & mask);
}
// k·S2 − Σ S_c² of a block, exact: every product and partial result is an integer below 2⁵³.
[[gnu::always_inline]] inline F64x4 deviation(const F64x4& k, const F64x4& s2, const F64x4& r, const F64x4& g,
                                              const F64x4& b) {
  return ((k * s2 - r * r) - g * g) - b * b;
}
[[gnu::always_inline]] inline bool any(const I32x8& mask) {
  std::uint64_t words[4];
  std::memcpy(words, &mask, sizeof words);
  return (words[0] | words[1] | words[2] | words[3]) != 0;
}

// One band of block rows: a rolling summed-area table of the region, kRingRows rows
// deep, and the totals of the block rows whose lower edge lies in [first, last).
class BandSweep {
 public:
  BandSweep(ImageView image, const CentralRegion& region)
      : image_(image), region_(region), row_length_(std::size_t{region.width} + 1 + kRowPadding),
        ring_(std::size_t{kRingRows} * kQuantities * row_length_, 0), totals_(kPhaseCount) {}

  [[gnu::always_inline]] void run(const std::vector<BlockRow>& rows, std::uint32_t first, std::uint32_t last) {
    // The table starts far enough above the band for its tallest blocks.
    const std::uint32_t start = first > kMaxCandidateScale ? first - kMaxCandidateScale : 0;
    auto next = std::lower_bound(rows.begin(), rows.end(), first,
                                 [](const BlockRow& r, std::uint32_t y) { return r.bottom < y; });
    for (std::uint32_t y = start + 1; y < last; ++y) {
      add_image_row(y);
      for (; next != rows.end() && next->bottom == y; ++next) add_block_row(*next, y);
    }
  }

  std::vector<PhaseBounds::Totals>& totals() { return totals_; }

 private:
  std::uint32_t* ring_row(std::uint32_t y) { return ring_.data() + std::size_t{y % kRingRows} * kQuantities * row_length_; }

  // Summed-area row y (sums over the table's rows above y) from row y − 1 and the
  // region's row y − 1.
  [[gnu::always_inline]] void add_image_row(std::uint32_t y) {
    const std::uint32_t* above = ring_row(y - 1);
    std::uint32_t* row = ring_row(y);
    const std::uint8_t* pixels = image_.at(region_.left, region_.top + y - 1);
    const std::size_t n = row_length_;
    U32x8 carry[kQuantities] = {};
    std::uint32_t x = 0;
    for (; x + 8 <= region_.width; x += 8) {
      U32x8 p;
      std::memcpy(&p, pixels + std::size_t{x} * 4, sizeof p);
      const U32x8 opaque = reinterpret_cast<U32x8>(~((reinterpret_cast<I32x8>(p >> 24) - 129) >> 31));
      const U32x8 r = p & 0xffu & opaque, g = p >> 8 & 0xffu & opaque, b = p >> 16 & 0xffu & opaque;
      const U32x8 quantities[kQuantities] = {opaque & 1u, r, g, b, r * r + g * g + b * b};
      for (int q = 0; q < kQuantities; ++q) {
        const U32x8 sums = lane_prefix(quantities[q]) + carry[q];
        store8(row + q * n + x + 1, load8(above + q * n + x + 1) + sums);
        carry[q] = __builtin_shufflevector(sums, sums, 7, 7, 7, 7, 7, 7, 7, 7);
      }
    }
    std::uint32_t runs[kQuantities];
    for (int q = 0; q < kQuantities; ++q) runs[q] = carry[q][0];
    for (; x < region_.width; ++x) {
      const std::uint8_t* p = pixels + std::size_t{x} * 4;
      const std::uint32_t o = p[3] > 128 ? 1 : 0;
      const std::uint32_t r = p[0] * o, g = p[1] * o, b = p[2] * o;
      const std::uint32_t quantities[kQuantities] = {o, r, g, b, r * r + g * g + b * b};
      for (int q = 0; q < kQuantities; ++q) {
        runs[q] += quantities[q];
        row[q * n + x + 1] = above[q * n + x + 1] + runs[q];
      }
    }
    for (int q = 0; q < kQuantities; ++q) row[q * n] = 0;
  }

  // Adds every sampled block of `block_row` to the totals of its phases, eight
  // horizontal phases a vector: phase px of block c starts at column s·c + px.
  [[gnu::always_inline]] void add_block_row(const BlockRow& block_row, std::uint32_t y) {
    const std::uint32_t s = block_row.scale;
    const std::uint32_t* top = ring_row(y - s);
    const std::uint32_t* bottom = ring_row(y);
    const std::size_t n = row_length_;
    const std::uint32_t width = block_row.phase_x_end - block_row.phase_x_begin;
    const std::uint32_t groups = (width + 7) / 8;  // at most 3 for scales up to 20
    const U32x8 whole{s * s, s * s, s * s, s * s, s * s, s * s, s * s, s * s};
    const I32x8 lane{0, 1, 2, 3, 4, 5, 6, 7};
    F64x4 opaque_sum[3][2] = {}, partial_sum[3][2] = {};
    I32x8 measured[3] = {};
    for (std::uint64_t c = 0; c < block_row.columns; c += block_row.stride) {
      const std::size_t base = s * c + block_row.phase_x_begin;
      for (std::uint32_t g = 0; g < groups; ++g) {
        const std::size_t i = base + 8 * g;
        U32x8 sum[kQuantities];
        for (int q = 0; q < kQuantities; ++q) {
          const std::size_t at = q * n + i;
          sum[q] = load8(bottom + at + s) - load8(bottom + at) - load8(top + at + s) + load8(top + at);
        }
        const I32x8 valid = lane < static_cast<std::int32_t>(width - 8 * g);
        const U32x8& k = sum[0];
        const I32x8 counts = (k >= 2u) & valid;
        measured[g] -= counts;
        const I32x8 opaque = (k == whole) & valid;
        const I32x8 partial = counts & ~opaque;
        const F64x4 k_low = low_half(k), k_high = high_half(k);
        const F64x4 low = deviation(k_low, low_half(sum[4]), low_half(sum[1]), low_half(sum[2]), low_half(sum[3]));
        const F64x4 high =
            deviation(k_high, high_half(sum[4]), high_half(sum[1]), high_half(sum[2]), high_half(sum[3]));
        opaque_sum[g][0] += select(low_mask(opaque), low);
        opaque_sum[g][1] += select(high_mask(opaque), high);
        if (any(partial)) {
          partial_sum[g][0] += select(low_mask(partial), low / (3.0 * k_low * k_low));
          partial_sum[g][1] += select(high_mask(partial), high / (3.0 * k_high * k_high));
        }
      }
    }
    PhaseBounds::Totals* totals = &totals_[scale_offset(s) + std::size_t{block_row.phase_y} * s];
    for (std::uint32_t j = 0; j < width; ++j) {
      PhaseBounds::Totals& t = totals[block_row.phase_x_begin + j];
      const std::uint32_t g = j / 8, l = j % 8;
      t.measured += static_cast<std::uint32_t>(measured[g][l]);
      t.opaque_sum += opaque_sum[g][l / 4][l % 4];
      t.partial_sum += partial_sum[g][l / 4][l % 4];
    }
  }

  ImageView image_;
  CentralRegion region_;
  std::size_t row_length_;
  std::vector<std::uint32_t> ring_;
  std::vector<PhaseBounds::Totals> totals_;
};

// The band's sweep built for AVX2 and for the baseline; its arithmetic is exact
// integers and exact doubles, so both give the same totals.
__attribute__((target("avx2"))) void sweep_avx2(BandSweep& sweep, const std::vector<BlockRow>& rows,
                                                std::uint32_t first, std::uint32_t last) {
  sweep.run(rows, first, last);
}
void sweep_baseline(BandSweep& sweep, const std::vector<BlockRow>& rows, std::uint32_t first, std::uint32_t last) {
  sweep.run(rows, first, last);
}

}  // namespace

PhaseBounds PhaseBounds::measure(ImageView image, Execution execution) {
  PhaseBounds bounds;
  bounds.totals_.assign(kPhaseCount, {});
  const CentralRegion region = central_region(image.width, image.height);
  const std::vector<BlockRow> rows = block_rows(region);
  if (rows.empty()) return bounds;

  // Block bottoms lie in [0, height]; the bands split them. Each band warms its own
  // table up over the rows above it, so a band must be worth that.
  const std::uint32_t bottoms = region.height + 1;
  std::uint32_t bands = 1;
  if (execution == Execution::Parallel) {
    const std::size_t ring_bytes = std::size_t{kRingRows} * kQuantities * (region.width + 1 + kRowPadding) * 4;
    const std::uint32_t threads = std::max(1u, std::thread::hardware_concurrency());
    bands = std::min({2 * threads, std::max(1u, bottoms / kMinBandRows),
                      static_cast<std::uint32_t>(std::max<std::size_t>(1, kMaxRingBytes / ring_bytes))});
  }
  const std::uint32_t band_rows = (bottoms + bands - 1) / bands;
  std::vector<std::vector<Totals>> band_totals(bands);
  parallel_for(bands, [&](std::size_t band) {
    const auto first = static_cast<std::uint32_t>(band * band_rows);
    const std::uint32_t last = std::min(bottoms, first + band_rows);
    BandSweep sweep(image, region);
    if (cpu_has_avx2())
      sweep_avx2(sweep, rows, first, last);
    else
      sweep_baseline(sweep, rows, first, last);
    band_totals[band] = std::move(sweep.totals());
  });
  for (const auto& totals : band_totals)
    for (std::size_t i = 0; i < kPhaseCount; ++i) {
      bounds.totals_[i].measured += totals[i].measured;
      bounds.totals_[i].opaque_sum += totals[i].opaque_sum;
      bounds.totals_[i].partial_sum += totals[i].partial_sum;
    }
  return bounds;
}

UniformityBound PhaseBounds::bound(std::uint32_t scale, std::uint32_t phase_x, std::uint32_t phase_y) const {
  const Totals& t = totals_[scale_offset(scale) + std::size_t{phase_y} * scale + phase_x];
  if (t.measured == 0) return {kNoBlocks, kNoBlocks, kNoBlocks};
  if (t.opaque_sum == 0 && t.partial_sum == 0) return {0, 0, 0.0f};
  const double s2 = static_cast<double>(scale) * scale;
  const double mean = (t.opaque_sum / (3.0 * s2 * s2) + t.partial_sum) / t.measured;
  constexpr double u = 1.0 / (1 << 24);
  // (1 − u)^K ≥ 1 − K·u and (1 + u)^K ≤ 1 + 1.01·K·u while K·u is small (K ≤ 900
  // here); 1e-9 covers the double-precision rounding of `mean` many times over.
  const double margin = 1.01 * (s2 + t.measured + 5) * u + 1e-9;
  return {mean * (1 - margin), (mean + 65025 * u * u) * (1 + margin), std::nullopt};
}

}  // namespace quarvel
