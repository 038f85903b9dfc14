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

// The summed-area rows kept at once: a block row of the largest scale spans them.
constexpr std::uint32_t kRingRows = kMaxCandidateScale + 1;
// Per pixel: opaque count, R, G, B and R² + G² + B², each counted only when opaque.
// A block's totals fit 32 bits, so the tables may wrap: differences stay exact.
constexpr int kQuantities = 5;
// The widest vectors. A vector of phases starting at the last block of a row reads
// up to a scale and a vector past the row's last entry: rows are padded with that.
constexpr int kMaxLanes = 16;
constexpr std::size_t kRowPadding = kMaxCandidateScale + kMaxLanes;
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
constexpr std::size_t kTotalSlots = kPhaseCount + kMaxLanes;

// One sampled row of blocks of one scale, at one vertical phase, for a range of
// horizontal phases sampled with the same stride. Phases below `split` have
// `columns` blocks across, the others one fewer.
struct BlockRow {
  std::uint32_t bottom;   // summed-area row of its lower edge, from the region's top
  std::uint32_t columns;
  std::uint32_t stride;
  std::uint8_t scale, phase_y, phase_x_begin, phase_x_end, split;
};

std::vector<BlockRow> block_rows(const CentralRegion& region) {
  std::vector<BlockRow> rows;
  for (std::uint32_t s = kMinCandidateScale; s <= kMaxCandidateScale; ++s) {
    // Horizontal phases from 0 to region.width mod s have one block more across
    // than the others.
    const std::uint32_t split = std::min(s, region.width % s + 1);
    for (std::uint32_t py = 0; py < s; ++py) {
      const std::uint32_t down = whole_blocks(region.height, py, s);
      if (down < 2) continue;
      // The phases of one stride, in at most two ranges.
      struct Range {
        std::uint32_t begin, end, columns, stride;
      };
      std::vector<Range> ranges;
      auto add = [&](std::uint32_t begin, std::uint32_t end, std::uint32_t columns) {
        if (begin == end || columns < 2) return;
        const std::uint32_t stride = sampling_stride(columns, down);
        if (!ranges.empty() && ranges.back().stride == stride)
          ranges.back().end = end;
        else
          ranges.push_back({begin, end, columns, stride});
      };
      add(0, split, whole_blocks(region.width, 0, s));
      add(split, s, whole_blocks(region.width, split, s));
      for (const Range& range : ranges)
        for (std::uint64_t t = 0; t < down; t += range.stride)
          rows.push_back({static_cast<std::uint32_t>(py + s * t + s), range.columns, range.stride,
                          static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(py),
                          static_cast<std::uint8_t>(range.begin), static_cast<std::uint8_t>(range.end),
                          static_cast<std::uint8_t>(range.begin < split ? split : range.end)});
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const BlockRow& a, const BlockRow& b) { return a.bottom < b.bottom; });
  return rows;
}

// Lanes of 32-bit integers as doubles, half of them at a time: exact, since every
// value converted here is below 2³¹.
template <int Half, class U>
[[gnu::always_inline]] inline auto to_doubles(const U& v) {
  constexpr int half = lanes::kLanesOf<U> / 2;
  lanes::I32<half> part;
  std::memcpy(&part, reinterpret_cast<const char*>(&v) + Half * sizeof part, sizeof part);
  return __builtin_convertvector(part, lanes::F64<half>);
}
// v where the 32-bit mask (of the same half) is all ones, +0 elsewhere.
template <int Half, class I, class F>
[[gnu::always_inline]] inline F select_doubles(const I& mask, const F& v) {
  constexpr int half = lanes::kLanesOf<I> / 2;
  lanes::I32<half> part;
  std::memcpy(&part, reinterpret_cast<const char*>(&mask) + Half * sizeof part, sizeof part);
  return reinterpret_cast<F>(reinterpret_cast<lanes::I64<half>>(v) & __builtin_convertvector(part, lanes::I64<half>));
}
template <class I>
[[gnu::always_inline]] inline bool any(const I& mask) {
  std::uint64_t words[sizeof mask / 8];
  std::memcpy(words, &mask, sizeof words);
  std::uint64_t all = 0;
  for (std::uint64_t w : words) all |= w;
  return all != 0;
}

// One band of block rows: a rolling summed-area table of the region, kRingRows rows
// deep, and the totals of the block rows whose lower edge lies in [first, last).
class BandSweep {
 public:
  // Adds the band's totals into `totals`.
  BandSweep(ImageView image, const RowRuns& runs, const CentralRegion& region, PhaseBounds::Totals* totals)
      : image_(image),
        runs_(runs),
        region_(region),
        row_length_(std::size_t{region.width} + 1 + kRowPadding),
        totals_(totals) {
    // Fresh pages cost more than the sweep of a small image: each thread keeps its table.
    thread_local std::vector<std::uint32_t> ring;
    ring.assign(std::size_t{kRingRows + 1} * kQuantities * row_length_, 0);
    ring_ = ring.data();
    prefix_ = ring_ + std::size_t{kRingRows} * kQuantities * row_length_;
  }

  template <int W>
  [[gnu::always_inline]] void run(const std::vector<BlockRow>& rows, std::uint32_t first, std::uint32_t last) {
    // The table starts far enough above the band for its tallest blocks.
    const std::uint32_t start = first > kMaxCandidateScale ? first - kMaxCandidateScale : 0;
    auto next = std::lower_bound(rows.begin(), rows.end(), first,
                                 [](const BlockRow& r, std::uint32_t y) { return r.bottom < y; });
    auto run_start = runs_.starts.begin();
    for (std::uint32_t y = start + 1; y < last; ++y) {
      // The prefix of image row top + y − 1, kept while the rows repeat it.
      const std::uint32_t image_row = region_.top + y - 1;
      run_start = std::lower_bound(run_start, runs_.starts.end(), image_row);
      if (y == start + 1 || (run_start != runs_.starts.end() && *run_start == image_row)) row_prefix<W>(image_row);
      add_image_row<W>(y);
      for (; next != rows.end() && next->bottom == y; ++next) add_block_row<W>(*next, y);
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
      const U quantities[kQuantities] = {opaque & 1u, r, g, b, r * r + g * g + b * b};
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
      const std::uint32_t quantities[kQuantities] = {o, r, g, b, r * r + g * g + b * b};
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

  // Adds every sampled block of `block_row` to the totals of its phases, W
  // horizontal phases a vector: phase px of block c starts at column s·c + px.
  template <int W>
  [[gnu::always_inline]] void add_block_row(const BlockRow& block_row, std::uint32_t y) {
    using U = lanes::U32<W>;
    using I = lanes::I32<W>;
    using F = lanes::F64<W / 2>;
    const std::uint32_t s = block_row.scale;
    const std::uint32_t* top = ring_row(y - s);
    const std::uint32_t* bottom = ring_row(y);
    const std::size_t n = row_length_;
    const I whole = I{} + static_cast<std::int32_t>(s * s);
    constexpr I lane = lanes::lanes_from<I>([](int j) { return j; });
    const std::size_t slot = scale_offset(s) + std::size_t{block_row.phase_y} * s;
    for (std::uint32_t px0 = block_row.phase_x_begin; px0 < block_row.phase_x_end; px0 += W) {
      const I px = lane + static_cast<std::int32_t>(px0);
      // Blocks across, per lane; lanes past the range measure nothing.
      const I columns = lanes::less(px, I{} + block_row.phase_x_end) &
                        (I{} + static_cast<std::int32_t>(block_row.columns) +
                         lanes::less(I{} + (block_row.split - 1), px));
      F opaque_sum[2] = {}, partial_sum[2] = {};
      I measured{};
      std::size_t i = px0;
      for (std::uint64_t c = 0; c < block_row.columns; c += block_row.stride, i += std::size_t{s} * block_row.stride) {
        U sum[kQuantities];
        for (int q = 0; q < kQuantities; ++q) {
          const std::size_t at = q * n + i;
          sum[q] = lanes::load<U>(bottom + at + s) - lanes::load<U>(bottom + at) - lanes::load<U>(top + at + s) +
                   lanes::load<U>(top + at);
        }
        // Masks by arithmetic (every value here is below 2³¹), which lowers well on
        // every vector width.
        const I k = reinterpret_cast<const I&>(sum[0]);
        const I counts = lanes::less(I{} + 1, k) & lanes::less(I{} + static_cast<std::int32_t>(c), columns);
        measured -= counts;
        const I opaque = ~lanes::nonzero(k ^ whole) & counts;
        const I partial = counts & ~opaque;
        add_deviations<0>(sum, opaque, partial, opaque_sum[0], partial_sum[0]);
        add_deviations<1>(sum, opaque, partial, opaque_sum[1], partial_sum[1]);
      }
      // Lanes past the range hold zeros: adding them to the next slots changes nothing.
      const std::size_t at = slot + px0;
      lanes::store(&totals_->measured[at], lanes::load<U>(&totals_->measured[at]) + reinterpret_cast<const U&>(measured));
      for (int h = 0; h < 2; ++h) {
        double* opaque_at = &totals_->opaque_sum[at + h * (W / 2)];
        double* partial_at = &totals_->partial_sum[at + h * (W / 2)];
        lanes::store(opaque_at, lanes::load<F>(opaque_at) + opaque_sum[h]);
        lanes::store(partial_at, lanes::load<F>(partial_at) + partial_sum[h]);
      }
    }
  }

  // Half H of the lanes: k·S2 − Σ S_c² of each block, exact (every product and
  // partial result is an integer below 2⁵³), into the sum of wholly opaque blocks
  // or, divided by 3k², into that of the others.
  template <int H, class U, class I, class F>
  [[gnu::always_inline]] static void add_deviations(const U (&sum)[kQuantities], const I& opaque, const I& partial,
                                                    F& opaque_sum, F& partial_sum) {
    const F k = to_doubles<H>(sum[0]);
    const F r = to_doubles<H>(sum[1]), g = to_doubles<H>(sum[2]), b = to_doubles<H>(sum[3]);
    const F d = ((k * to_doubles<H>(sum[4]) - r * r) - g * g) - b * b;
    opaque_sum += select_doubles<H>(opaque, d);
    if (any(partial)) partial_sum += select_doubles<H>(partial, d / (3.0 * k * k));
  }

  ImageView image_;
  const RowRuns& runs_;
  CentralRegion region_;
  std::size_t row_length_;
  std::uint32_t* ring_;
  std::uint32_t* prefix_;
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

PhaseBounds PhaseBounds::measure(ImageView image, const RowRuns& runs, Execution execution) {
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
    const std::size_t ring_bytes = std::size_t{kRingRows + 1} * kQuantities * (region.width + 1 + kRowPadding) * 4;
    const std::uint32_t threads = std::max(1u, std::thread::hardware_concurrency());
    bands = std::min({2 * threads, std::max(1u, bottoms / kMinBandRows),
                      static_cast<std::uint32_t>(std::max<std::size_t>(1, kMaxRingBytes / ring_bytes))});
  }
  const std::uint32_t band_rows = (bottoms + bands - 1) / bands;
  auto sweep = [&](std::uint32_t band, Totals* totals) {
    const std::uint32_t first = band * band_rows;
    BandSweep band_sweep(image, runs, region, totals);
    run_with_best_vectors([&] [[gnu::always_inline]] (auto width) {
      band_sweep.run<decltype(width)::value>(rows, first, std::min(bottoms, first + band_rows));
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
