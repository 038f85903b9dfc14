// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/phase_bounds.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>

#include "engine/scale/block_grid.h"
#include "engine/scale/cpu_features.h"
#include "engine/scale/pixel_lanes.h"
#include "engine/scale/scale_search.h"

namespace quarvel {
namespace {

// The summed-area rows kept at once: a block row of the largest scale spans them.
constexpr std::uint32_t kRingRows = kMaxCandidateScale + 1;
// Per pixel, each counted only when opaque: 512·R + 1, G, B and R² + G² + B². A
// block's totals fit 32 bits, so the tables may wrap: differences stay exact. A
// block has fewer than 512 pixels, so its first total holds its opaque count in
// the low 9 bits and its R sum above them.
constexpr int kQuantities = 4;
constexpr std::uint32_t kCountBits = 9;
static_assert(kMaxCandidateScale * kMaxCandidateScale < (1u << kCountBits));
// The widest vectors. A vector of phases starting at the last block of a row reads
// up to a scale and a vector past the row's last entry: rows are padded with that.
constexpr int kMaxLanes = 16;
constexpr std::size_t kRowPadding = kMaxCandidateScale + kMaxLanes;
// Below this many block-bottom rows a band is not worth its warm-up rows.
constexpr std::uint32_t kMinBandRows = 96;
// All bands' rolling tables together stay below this. An image so wide that one
// table would not (over 190,000 pixels across) gets no bounds: its phases are all
// measured, as they would be without them.
constexpr std::size_t kMaxRingBytes = 64u << 20;
// Each thread keeps a table up to this size for the next image (fresh pages cost
// more than the sweep of a small image); a larger one is released after use.
constexpr std::size_t kMaxKeptRingBytes = 4u << 20;

std::size_t ring_bytes(const CentralRegion& region) {
  return std::size_t{kRingRows + 1} * kQuantities * (region.width + 1 + kRowPadding) * sizeof(std::uint32_t);
}

// Where the phases (scale_offset) and the vertical phases (row_offset) of each
// scale start, the scales below it first; looked up, since the search asks often.
struct Offsets {
  std::array<std::size_t, kMaxCandidateScale + 2> phases{}, rows{};
  constexpr Offsets() {
    for (std::uint32_t s = kMinCandidateScale; s <= kMaxCandidateScale; ++s) {
      phases[s + 1] = phases[s] + std::size_t{s} * s;
      rows[s + 1] = rows[s] + s;
    }
  }
};
constexpr Offsets kOffsets;
constexpr std::size_t scale_offset(std::uint32_t scale) { return kOffsets.phases[scale]; }
constexpr std::size_t row_offset(std::uint32_t scale) { return kOffsets.rows[scale]; }

// The sampled blocks of one scale and vertical phase for a range of horizontal
// phases sampled with the same stride: block rows t = 0, stride, 2·stride, …
// below `down`, and in each the blocks c = 0, stride, … below `columns` for the
// phases below `split`, below columns − 1 for the others.
struct PhaseRange {
  std::uint32_t down, columns, stride;
  std::uint32_t phase_x_begin, phase_x_end, split;
};

// The ranges of every scale and vertical phase, at most two each: the horizontal
// phases from 0 to width mod s have one block more across than the others, which
// may change the stride.
class PhaseRanges {
 public:
  explicit PhaseRanges(const CentralRegion& region) {
    for (std::uint32_t s = kMinCandidateScale; s <= kMaxCandidateScale; ++s) {
      const std::uint32_t split = std::min(s, region.width % s + 1);
      const std::uint32_t columns[2] = {whole_blocks(region.width, 0, s), whole_blocks(region.width, split, s)};
      // Every vertical phase has one of two block counts down, so four strides in all.
      const std::uint32_t most_down = whole_blocks(region.height, 0, s);
      std::uint32_t strides[2][2];
      for (int r = 0; r < 2; ++r)
        for (int d = 0; d < 2; ++d)
          strides[r][d] = columns[r] < 2 || most_down < 2u + d ? 0 : sampling_stride(columns[r], most_down - d);
      for (std::uint32_t py = 0; py < s; ++py) {
        Ranges& ranges = ranges_[row_offset(s) + py];
        const std::uint32_t down = whole_blocks(region.height, py, s);
        auto add = [&](int r, std::uint32_t begin, std::uint32_t end) {
          if (begin == end || columns[r] < 2 || down < 2) return;
          const std::uint32_t stride = strides[r][most_down - down];
          if (ranges.count > 0 && ranges.list[ranges.count - 1].stride == stride)
            ranges.list[ranges.count - 1].phase_x_end = end;
          else
            ranges.list[ranges.count++] = {down, columns[r], stride, begin, end, begin < split ? split : end};
        };
        add(0, 0, split);
        add(1, split, s);
        if (ranges.count > 0) largest_ = s;
      }
    }
  }
  // The largest scale with a block to measure, 0 when none has.
  std::uint32_t largest() const { return largest_; }
  std::span<const PhaseRange> of(std::uint32_t scale, std::uint32_t phase_y) const {
    const Ranges& ranges = ranges_[row_offset(scale) + phase_y];
    return {ranges.list.data(), ranges.count};
  }

 private:
  struct Ranges {
    std::array<PhaseRange, 2> list;
    std::size_t count = 0;
  };
  std::array<Ranges, row_offset(kMaxCandidateScale + 1)> ranges_;
  std::uint32_t largest_ = 0;
};

// Lanes of 32-bit integers as doubles: exact, since every value converted here is
// below 2³¹. (A vector of W doubles spans two registers; the compiler splits it well.)
template <class U>
[[gnu::always_inline]] inline auto to_doubles(const U& v) {
  constexpr int w = lanes::kLanesOf<U>;
  return __builtin_convertvector(reinterpret_cast<const lanes::I32<w>&>(v), lanes::F64<w>);
}
// v where the 32-bit mask is all ones, +0 elsewhere.
template <class I, class F>
[[gnu::always_inline]] inline F select_doubles(const I& mask, const F& v) {
  constexpr int w = lanes::kLanesOf<I>;
  return reinterpret_cast<F>(reinterpret_cast<lanes::I64<w>>(v) & __builtin_convertvector(mask, lanes::I64<w>));
}
// The low (0) or high (1) half of W doubles.
template <int H, class F>
[[gnu::always_inline]] inline auto halves(const F& v) {
  lanes::F64<static_cast<int>(sizeof(F) / 16)> half;
  std::memcpy(&half, reinterpret_cast<const char*>(&v) + H * sizeof half, sizeof half);
  return half;
}

// One band of block rows: a rolling summed-area table of the region, kRingRows rows
// deep, and the totals of the block rows whose lower edge lies in [first, last).
class BandSweep {
 public:
  // Adds the band's totals into `totals`.
  BandSweep(ImageView image, const RowRuns& runs, const CentralRegion& region, const PhaseRanges& ranges,
            PhaseBounds::Totals* totals)
      : image_(image),
        runs_(runs),
        region_(region),
        ranges_(ranges),
        row_length_(std::size_t{region.width} + 1 + kRowPadding),
        totals_(totals) {
    // Only the table's first row must start at zero: every other is written before
    // it is read, and entries past a row's end only reach lanes that count nothing.
    thread_local std::vector<std::uint32_t> kept_ring;
    std::vector<std::uint32_t>& ring = ring_bytes(region) <= kMaxKeptRingBytes ? kept_ring : own_ring_;
    const std::size_t row_values = kQuantities * row_length_;
    if (ring.size() < (kRingRows + 1) * row_values) ring.resize((kRingRows + 1) * row_values);
    ring_ = ring.data();
    prefix_ = ring_ + std::size_t{kRingRows} * row_values;
  }

  template <int W>
  [[gnu::always_inline]] void run(std::uint32_t first, std::uint32_t last) {
    // The table starts far enough above the band for its tallest blocks.
    const std::uint32_t start = first > kMaxCandidateScale ? first - kMaxCandidateScale : 0;
    std::fill_n(ring_row(start), kQuantities * row_length_, 0u);
    // For each scale s, the vertical phase and block row whose blocks end at row y:
    // y = phase + s·(row + 1).
    std::array<std::uint32_t, kMaxCandidateScale + 1> phase{}, block_row{};
    for (std::uint32_t s = kMinCandidateScale; s <= ranges_.largest(); ++s) {
      const std::uint32_t above = start + 1 >= s ? start + 1 - s : 0;
      phase[s] = above % s;
      block_row[s] = above / s;
    }
    auto run_start = runs_.starts.begin();
    for (std::uint32_t y = start + 1; y < last; ++y) {
      // The prefix of image row top + y − 1, kept while the rows repeat it.
      const std::uint32_t image_row = region_.top + y - 1;
      run_start = std::lower_bound(run_start, runs_.starts.end(), image_row);
      if (y == start + 1 || (run_start != runs_.starts.end() && *run_start == image_row)) row_prefix<W>(image_row);
      add_image_row<W>(y);
      for (std::uint32_t s = kMinCandidateScale; s <= ranges_.largest(); ++s) {
        if (y >= s && y >= first) {
          const std::uint32_t t = block_row[s];
          for (const PhaseRange& range : ranges_.of(s, phase[s]))
            if (t < range.down && t % range.stride == 0) add_block_row<W>(s, phase[s], range, y);
        }
        if (y >= s && ++phase[s] == s) {
          phase[s] = 0;
          ++block_row[s];
        }
      }
    }
  }

 private:
  std::uint32_t* ring_row(std::uint32_t y) { return ring_ + std::size_t{y % kRingRows} * kQuantities * row_length_; }

  // The prefix sums along the region's part of one image row of each quantity:
  // entry x + 1 sums the pixels up to x.
  template <int W>
  [[gnu::always_inline]] void row_prefix(std::uint32_t image_row) {
    using U = lanes::U32<W>;
    const std::uint8_t* pixels = image_.at(region_.left, image_row);
    const std::size_t n = row_length_;
    U carry[kQuantities] = {};
    std::uint32_t x = 0;
    for (; x + W <= region_.width; x += W) {
      const U p = lanes::load_pixels<W>(pixels + std::size_t{x} * 4);
      const U opaque = reinterpret_cast<U>(lanes::opaque(p));
      const U r = p & 0xffu & opaque, g = p >> 8 & 0xffu & opaque, b = p >> 16 & 0xffu & opaque;
      const U quantities[kQuantities] = {(r << kCountBits) | (opaque & 1u), g, b, r * r + g * g + b * b};
      for (int q = 0; q < kQuantities; ++q) {
        const U sums = lanes::lane_prefix(quantities[q]) + carry[q];
        lanes::store(prefix_ + q * n + x + 1, sums);
        carry[q] = lanes::broadcast_last(sums);
      }
    }
    std::uint32_t runs[kQuantities];
    for (int q = 0; q < kQuantities; ++q) runs[q] = carry[q][0];
    for (; x < region_.width; ++x) {
      const std::uint8_t* p = pixels + std::size_t{x} * 4;
      const std::uint32_t o = p[3] > 128 ? 1 : 0;
      const std::uint32_t r = p[0] * o, g = p[1] * o, b = p[2] * o;
      const std::uint32_t quantities[kQuantities] = {(r << kCountBits) | o, g, b, r * r + g * g + b * b};
      for (int q = 0; q < kQuantities; ++q) {
        runs[q] += quantities[q];
        prefix_[q * n + x + 1] = runs[q];
      }
    }
    for (int q = 0; q < kQuantities; ++q) prefix_[q * n] = 0;
  }

  // Summed-area row y (sums over the table's rows above y): row y − 1 plus the
  // prefix of the image row between them.
  template <int W>
  [[gnu::always_inline]] void add_image_row(std::uint32_t y) {
    using U = lanes::U32<W>;
    const std::uint32_t* above = ring_row(y - 1);
    std::uint32_t* row = ring_row(y);
    const std::size_t count = kQuantities * row_length_;
    std::size_t i = 0;
    for (; i + W <= count; i += W) lanes::store(row + i, lanes::load<U>(above + i) + lanes::load<U>(prefix_ + i));
    for (; i < count; ++i) row[i] = above[i] + prefix_[i];
  }

  // Adds every sampled block of the block row of scale s, vertical phase py and
  // horizontal phases `range` whose lower edge is summed-area row y to the totals
  // of its phases. Lane j of a vector measures the block that starts j columns
  // after the vector's first: W horizontal phases at a time (phase px of block c
  // starts at column s·c + px), or, when every block of every phase is sampled,
  // the blocks of W / s consecutive columns of all phases at once.
  template <int W>
  [[gnu::always_inline]] void add_block_row(std::uint32_t s, std::uint32_t py, const PhaseRange& range,
                                            std::uint32_t y) {
    using I = lanes::I32<W>;
    const std::size_t slot = scale_offset(s) + std::size_t{py} * s;
    constexpr I lane = lanes::lanes_from<I>([](int j) { return j; });
    if (range.stride == 1 && range.phase_x_begin == 0 && range.phase_x_end == s && 2 * s <= W) {
      // Lane j: phase j mod s, block j / s of each step; lanes past the last whole
      // group of phases measure nothing.
      const std::uint32_t per_vector = W / s;
      I columns{};
      for (int j = 0; j < static_cast<int>(per_vector * s); ++j)
        columns[j] = static_cast<std::int32_t>(range.columns - (static_cast<std::uint32_t>(j) % s >= range.split) -
                                               static_cast<std::uint32_t>(j) / s);
      const Sums<W> sums = sum_blocks<W>(s, y, 0, per_vector, columns, range.columns);
      for (int j = 0; j < static_cast<int>(per_vector * s); ++j) {
        totals_->measured[slot + j % s] += static_cast<std::uint32_t>(-sums.measured[j]);
        totals_->sum[slot + j % s] += sums.sum[j / (W / 2)][j % (W / 2)];
      }
      return;
    }
    for (std::uint32_t px0 = range.phase_x_begin; px0 < range.phase_x_end; px0 += W) {
      // Masks by arithmetic (every value here is below 2³¹), which lowers well on
      // every vector width. Blocks across, per lane; lanes past the range measure nothing.
      const I px = lane + static_cast<std::int32_t>(px0);
      const I columns = lanes::less(px, I{} + static_cast<std::int32_t>(range.phase_x_end)) &
                        (I{} + static_cast<std::int32_t>(range.columns) +
                         lanes::less(I{} + static_cast<std::int32_t>(range.split - 1), px));
      const Sums<W> sums = sum_blocks<W>(s, y, px0, range.stride, columns, range.columns);
      // Lanes past the range hold zeros: adding them to the next slots changes nothing.
      using U = lanes::U32<W>;
      using F = lanes::F64<W / 2>;
      const std::size_t at = slot + px0;
      lanes::store(&totals_->measured[at],
                   lanes::load<U>(&totals_->measured[at]) - reinterpret_cast<const U&>(sums.measured));
      for (std::size_t h = 0; h < 2; ++h) {
        double* sum_at = &totals_->sum[at + h * (W / 2)];
        lanes::store(sum_at, lanes::load<F>(sum_at) + sums.sum[h]);
      }
    }
  }

  // Per lane: minus the blocks that count (masks add up to −1 each) and the sum of
  // their Q / 3k, in halves: a vector of W doubles spans two registers.
  template <int W>
  struct Sums {
    lanes::I32<W> measured{};
    lanes::F64<W / 2> sum[2] = {};
  };

  // The blocks of one block row whose lower edge is summed-area row y, lane j
  // starting at column first + j + s·c for c = 0, step, 2·step, … below `steps`,
  // and counting while c is below its lane of `columns`.
  template <int W>
  [[gnu::always_inline]] Sums<W> sum_blocks(std::uint32_t s, std::uint32_t y, std::uint32_t first, std::uint32_t step,
                                            const lanes::I32<W>& columns, std::uint32_t steps) {
    using U = lanes::U32<W>;
    using I = lanes::I32<W>;
    using F = lanes::F64<W>;
    const std::uint32_t* top = ring_row(y - s);
    const std::uint32_t* bottom = ring_row(y);
    const std::size_t n = row_length_;
    const I whole = I{} + static_cast<std::int32_t>(s * s);
    const double opaque_weight = 1.0 / (3.0 * s * s * s * s);
    Sums<W> sums;
    std::size_t i = first;
    for (std::uint64_t c = 0; c < steps; c += step, i += std::size_t{s} * step) {
      U total[kQuantities];
#pragma GCC unroll 4
      for (int q = 0; q < kQuantities; ++q) {
        const std::size_t at = q * n + i;
        total[q] = lanes::load<U>(bottom + at + s) - lanes::load<U>(bottom + at) - lanes::load<U>(top + at + s) +
                   lanes::load<U>(top + at);
      }
      const U k = total[0] & ((1u << kCountBits) - 1);
      total[0] >>= kCountBits;  // the R sum
      const I ki = reinterpret_cast<const I&>(k);
      const I counts = lanes::less(I{} + 1, ki) & lanes::less(I{} + static_cast<std::int32_t>(c), columns);
      sums.measured += counts;
      const I opaque = ~lanes::nonzero(ki ^ whole) & counts;
      const I partial = counts & ~opaque;
      // (k·S2 − Σ S_c²) / 3k² of each block that counts. The numerator is exact
      // (every product and partial result is an integer below 2⁵³); wholly
      // opaque blocks, the common case, share one divisor.
      const F kd = to_doubles(k);
      const F r = to_doubles(total[0]), g = to_doubles(total[1]), b = to_doubles(total[2]);
      const F d = ((kd * to_doubles(total[3]) - r * r) - g * g) - b * b;
      F term = select_doubles(opaque, d * opaque_weight);
      if (lanes::any(partial)) term += select_doubles(partial, d / (3.0 * kd * kd));
      sums.sum[0] += halves<0>(term);
      sums.sum[1] += halves<1>(term);
    }
    return sums;
  }

  ImageView image_;
  const RowRuns& runs_;
  CentralRegion region_;
  const PhaseRanges& ranges_;
  std::size_t row_length_;
  std::vector<std::uint32_t> own_ring_;  // for a table too large to keep
  std::uint32_t* ring_;
  std::uint32_t* prefix_;
  PhaseBounds::Totals* totals_;
};

}  // namespace

void PhaseBounds::Totals::clear(std::size_t slots) {
  measured.assign(slots, 0);
  sum.assign(slots, 0);
}

void PhaseBounds::Totals::add(const Totals& other) {
  for (std::size_t i = 0; i < measured.size(); ++i) {
    measured[i] += other.measured[i];
    sum[i] += other.sum[i];
  }
}

PhaseBounds PhaseBounds::measure(ImageView image, const RowRuns& runs, Execution execution) {
  PhaseBounds bounds;
  const CentralRegion region = central_region(image.width, image.height);
  const PhaseRanges ranges(region);
  bounds.largest_scale_ = ranges.largest();
  if (ranges.largest() == 0) return bounds;
  if (ring_bytes(region) > kMaxRingBytes) {
    bounds.swept_ = false;
    return bounds;
  }
  // Slots up to the largest scale with blocks, and spare ones that vector lanes
  // past the last phase add zeros to.
  const std::size_t slots = scale_offset(ranges.largest() + 1) + kMaxLanes;
  bounds.totals_.clear(slots);

  // Block bottoms lie in [0, height]; the bands split them. Each band warms its own
  // table up over the rows above it, so a band must be worth that.
  const std::uint32_t bottoms = region.height + 1;
  std::uint32_t bands = 1;
  if (execution == Execution::Parallel) {
    const std::uint32_t threads = hardware_threads();
    bands = std::min({2 * threads, std::max(1u, bottoms / kMinBandRows),
                      static_cast<std::uint32_t>(std::max<std::size_t>(1, kMaxRingBytes / ring_bytes(region)))});
  }
  const std::uint32_t band_rows = (bottoms + bands - 1) / bands;
  auto sweep = [&](std::uint32_t band, Totals* totals) {
    const std::uint32_t first = band * band_rows;
    BandSweep band_sweep(image, runs, region, ranges, totals);
    run_with_best_vectors([&] [[gnu::always_inline]] (auto width) {
      band_sweep.run<decltype(width)::value>(first, std::min(bottoms, first + band_rows));
    });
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
  for (std::uint32_t band = 0; band < bands; ++band) band_totals[band].clear(slots);
  parallel_for(bands, [&](std::size_t band) { sweep(static_cast<std::uint32_t>(band), &band_totals[band]); });
  for (std::uint32_t band = 0; band < bands; ++band) bounds.totals_.add(band_totals[band]);
  return bounds;
}

UniformityBound PhaseBounds::bound(std::uint32_t scale, std::uint32_t phase_x, std::uint32_t phase_y) const {
  if (scale > largest_scale_) return {kNoBlocks, kNoBlocks, kNoBlocks};
  if (!swept_) return {0, std::numeric_limits<double>::infinity(), std::nullopt};
  const std::size_t slot = scale_offset(scale) + std::size_t{phase_y} * scale + phase_x;
  const std::uint32_t measured = totals_.measured[slot];
  const double sum = totals_.sum[slot];
  if (measured == 0) return {kNoBlocks, kNoBlocks, kNoBlocks};
  if (sum == 0) return {0, 0, 0.0f};
  const double mean = sum / measured;
  constexpr double u = 1.0 / (1 << 24);
  // (1 − u)^K ≥ 1 − K·u and (1 + u)^K ≤ 1 + 1.01·K·u while K·u < 0.02; here K is at
  // most about 27,000 (a sampled row of an image 8 pixels high and as wide as the
  // decoder allows), so K·u < 0.002. 1e-9 covers the double-precision rounding of
  // `mean` many times over.
  const double margin = 1.01 * (static_cast<double>(scale) * scale + measured + 5) * u + 1e-9;
  return {mean * (1 - margin), (mean + 65025 * u * u) * (1 + margin), std::nullopt};
}

}  // namespace quarvel
