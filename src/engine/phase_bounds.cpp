#include "engine/phase_bounds.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "engine/block_grid.h"
#include "engine/cpu_features.h"
#include "engine/pixel_lanes.h"
#include "engine/scale_search.h"

namespace quarvel {
namespace {

using U32x8 = lanes::U32;
using I32x8 = lanes::I32;
using I64x8 = std::int64_t __attribute__((vector_size(64)));
using F64x8 = double __attribute__((vector_size(64)));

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
constexpr std::size_t kTotalSlots = kPhaseCount + lanes::kWidth;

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


// Inclusive prefix sums across the eight lanes.
[[gnu::always_inline]] inline U32x8 lane_prefix(const U32x8& in) {
  U32x8 v = in;
  const U32x8 zero{};
  v += __builtin_shufflevector(zero, v, 0, 8, 9, 10, 11, 12, 13, 14);
  v += __builtin_shufflevector(zero, v, 0, 1, 8, 9, 10, 11, 12, 13);
  v += __builtin_shufflevector(zero, v, 0, 1, 2, 3, 8, 9, 10, 11);
  return v;
}

// Every lane widened to double, exactly: every value converted here is below 2³¹.
[[gnu::always_inline]] inline F64x8 to_double(const U32x8& v) {
  return __builtin_convertvector(reinterpret_cast<const I32x8&>(v), F64x8);
}
// v where the 32-bit mask is all ones, +0 elsewhere.
[[gnu::always_inline]] inline F64x8 select(const I32x8& mask, const F64x8& v) {
  return reinterpret_cast<F64x8>(reinterpret_cast<I64x8>(v) & __builtin_convertvector(mask, I64x8));
}
[[gnu::always_inline]] inline void add_doubles(double* p, const F64x8& v) {
  F64x8 sum;
  std::memcpy(&sum, p, sizeof sum);
  sum += v;
  std::memcpy(p, &sum, sizeof sum);
}
// k·S2 − Σ S_c² of a block, exact: every product and partial result is an integer below 2⁵³.
[[gnu::always_inline]] inline F64x8 deviation(const F64x8& k, const F64x8& s2, const F64x8& r, const F64x8& g,
                                              const F64x8& b) {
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
  // Adds the band's totals into `totals`.
  BandSweep(ImageView image, const CentralRegion& region, PhaseBounds::Totals* totals)
      : image_(image), region_(region), row_length_(std::size_t{region.width} + 1 + kRowPadding), totals_(totals) {
    // Fresh pages cost more than the sweep of a small image: each thread keeps its table.
    thread_local std::vector<std::uint32_t> ring;
    ring.assign(std::size_t{kRingRows} * kQuantities * row_length_, 0);
    ring_ = ring.data();
  }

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

 private:
  std::uint32_t* ring_row(std::uint32_t y) { return ring_ + std::size_t{y % kRingRows} * kQuantities * row_length_; }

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
        lanes::store_counts(row + q * n + x + 1, lanes::load_counts(above + q * n + x + 1) + sums);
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
    const U32x8 whole{s * s, s * s, s * s, s * s, s * s, s * s, s * s, s * s};
    const I32x8 lane{0, 1, 2, 3, 4, 5, 6, 7};
    const std::size_t slot = scale_offset(s) + std::size_t{block_row.phase_y} * s + block_row.phase_x_begin;
    for (std::uint32_t g = 0; g * 8 < width; ++g) {
      const I32x8 valid = lane < static_cast<std::int32_t>(width - 8 * g);
      F64x8 opaque_sum{}, partial_sum{};
      I32x8 measured{};
      std::size_t i = block_row.phase_x_begin + 8 * g;
      for (std::uint64_t c = 0; c < block_row.columns; c += block_row.stride, i += std::size_t{s} * block_row.stride) {
        U32x8 sum[kQuantities];
        for (int q = 0; q < kQuantities; ++q) {
          const std::size_t at = q * n + i;
          sum[q] = lanes::load_counts(bottom + at + s) - lanes::load_counts(bottom + at) -
                   lanes::load_counts(top + at + s) + lanes::load_counts(top + at);
        }
        const U32x8& k = sum[0];
        const I32x8 counts = (k >= 2u) & valid;
        measured -= counts;
        const I32x8 opaque = (k == whole) & valid;
        const I32x8 partial = counts & ~opaque;
        const F64x8 kd = to_double(k);
        const F64x8 d = deviation(kd, to_double(sum[4]), to_double(sum[1]), to_double(sum[2]), to_double(sum[3]));
        opaque_sum += select(opaque, d);
        if (any(partial)) partial_sum += select(partial, d / (3.0 * kd * kd));
      }
      // Lanes past the run hold zeros: adding them to the next slots changes nothing.
      const std::size_t at = slot + 8 * g;
      lanes::store_counts(&totals_->measured[at],
                          lanes::load_counts(&totals_->measured[at]) + reinterpret_cast<const U32x8&>(measured));
      add_doubles(&totals_->opaque_sum[at], opaque_sum);
      add_doubles(&totals_->partial_sum[at], partial_sum);
    }
  }

  ImageView image_;
  CentralRegion region_;
  std::size_t row_length_;
  std::uint32_t* ring_;
  PhaseBounds::Totals* totals_;
};

}  // namespace

void PhaseBounds::Totals::clear(std::size_t slots) {
  measured.assign(slots, 0);
  opaque_sum.assign(slots, 0);
  partial_sum.assign(slots, 0);
}

void PhaseBounds::Totals::add(const Totals& other) {
  for (std::size_t i = 0; i < measured.size(); ++i) {
    measured[i] += other.measured[i];
    opaque_sum[i] += other.opaque_sum[i];
    partial_sum[i] += other.partial_sum[i];
  }
}

PhaseBounds PhaseBounds::measure(ImageView image, Execution execution) {
  PhaseBounds bounds;
  bounds.totals_.clear(kTotalSlots);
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
  auto sweep = [&](std::uint32_t band, Totals* totals) {
    const std::uint32_t first = band * band_rows;
    BandSweep band_sweep(image, region, totals);
    run_with_best_vectors(
        [&] [[gnu::always_inline]] { band_sweep.run(rows, first, std::min(bottoms, first + band_rows)); });
  };
  if (bands == 1) {
    sweep(0, &bounds.totals_);
    return bounds;
  }
  // Each band adds into its own totals, merged in band order.
  // (Named once here: inside the tasks the name would mean the worker's own.)
  thread_local std::vector<Totals> kept_band_totals;
  std::vector<Totals>& band_totals = kept_band_totals;
  if (band_totals.size() < bands) band_totals.resize(bands);
  for (std::uint32_t band = 0; band < bands; ++band) band_totals[band].clear(kTotalSlots);
  parallel_for(bands, [&](std::size_t band) { sweep(static_cast<std::uint32_t>(band), &band_totals[band]); });
  for (std::uint32_t band = 0; band < bands; ++band) bounds.totals_.add(band_totals[band]);
  return bounds;
}

UniformityBound PhaseBounds::bound(std::uint32_t scale, std::uint32_t phase_x, std::uint32_t phase_y) const {
  const std::size_t slot = scale_offset(scale) + std::size_t{phase_y} * scale + phase_x;
  const std::uint32_t measured = totals_.measured[slot];
  const double opaque_sum = totals_.opaque_sum[slot], partial_sum = totals_.partial_sum[slot];
  if (measured == 0) return {kNoBlocks, kNoBlocks, kNoBlocks};
  if (opaque_sum == 0 && partial_sum == 0) return {0, 0, 0.0f};
  const double s2 = static_cast<double>(scale) * scale;
  const double mean = (opaque_sum / (3.0 * s2 * s2) + partial_sum) / measured;
  constexpr double u = 1.0 / (1 << 24);
  // (1 − u)^K ≥ 1 − K·u and (1 + u)^K ≤ 1 + 1.01·K·u while K·u is small (K ≤ 900
  // here); 1e-9 covers the double-precision rounding of `mean` many times over.
  const double margin = 1.01 * (s2 + measured + 5) * u + 1e-9;
  return {mean * (1 - margin), (mean + 65025 * u * u) * (1 + margin), std::nullopt};
}

}  // namespace quarvel
