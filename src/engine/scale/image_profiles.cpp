// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/image_profiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <utility>

#include "engine/scale/cpu_features.h"
#include "engine/scale/pixel_lanes.h"

namespace quarvel {
namespace {

// Below this many pixels a piece of work is not worth a thread.
constexpr std::size_t kPixelsPerChunk = 1 << 16;
// Widest piece of a row whose luma is held at once, whatever the image's width.
constexpr std::size_t kStripColumns = 4096;
// The most runs whose row sums advance together, one per lane.
constexpr std::size_t kMaxRunsAtOnce = 16;

// A per-thread working buffer of at least `count` floats, kept between calls: fresh
// pages for every piece of work cost more than the work itself.
std::span<float> scratch_floats(std::size_t count) {
  thread_local std::vector<float> buffer;
  if (buffer.size() < count) buffer.resize(count);
  return {buffer.data(), count};
}

// column[i] += |luma[i + 1] − luma[i]| for i < count, `times` times over: once for
// each row of a run of equal rows, as the row-by-row sum would add it.
template <int W>
[[gnu::always_inline]] inline void add_column_steps(const float* luma, std::size_t count, float* column,
                                                    std::uint32_t times) {
  using F = lanes::F32<W>;
  auto step_at = [&] [[gnu::always_inline]] (std::size_t i) {
    return lanes::fabs(lanes::load<F>(luma + i + 1) - lanes::load<F>(luma + i));
  };
  std::size_t i = 0;
  // Four vectors at once, so that the repeated additions of one do not wait on each other.
  for (; i + 4 * W <= count; i += 4 * W) {
    const F s0 = step_at(i), s1 = step_at(i + W), s2 = step_at(i + 2 * W), s3 = step_at(i + 3 * W);
    F c0 = lanes::load<F>(column + i), c1 = lanes::load<F>(column + i + W), c2 = lanes::load<F>(column + i + 2 * W),
      c3 = lanes::load<F>(column + i + 3 * W);
    for (std::uint32_t t = 0; t < times; ++t) {
      c0 += s0;
      c1 += s1;
      c2 += s2;
      c3 += s3;
    }
    lanes::store(column + i, c0);
    lanes::store(column + i + W, c1);
    lanes::store(column + i + 2 * W, c2);
    lanes::store(column + i + 3 * W, c3);
  }
  auto add_at = [&] [[gnu::always_inline]] (std::size_t at, const F& step) {
    F sum = lanes::load<F>(column + at);
    for (std::uint32_t t = 0; t < times; ++t) sum += step;
    lanes::store(column + at, sum);
  };
  for (; i + W <= count; i += W) add_at(i, step_at(i));
  // The last columns: a vector overlapping the one before, whose columns done
  // already add +0 (which leaves their sums of non-negative steps unchanged), or
  // one by one.
  if (i < count && count >= W) {
    const std::size_t at = count - W;
    add_at(at, lanes::select(lanes::from_lane<W>(static_cast<int>(i - at)), step_at(at)));
  } else {
    for (; i < count; ++i) {
      const float step = std::fabs(luma[i + 1] - luma[i]);
      for (std::uint32_t t = 0; t < times; ++t) column[i] += step;
    }
  }
}

// sums[j] += |row j + 1 − row j| for x = 0 … n − 1 in increasing x, for the W row
// pairs of W + 1 luma rows `stride` floats apart. W columns of differences are
// transposed so that each vector holds one column of all W pairs.
template <int W>
[[gnu::always_inline]] inline void add_row_steps(const float* luma, std::size_t stride, std::size_t n,
                                                 lanes::F32<W>& sums) {
  using F = lanes::F32<W>;
  // Columns [at, at + W), those below `first` skipped: they add +0.
  auto add_columns = [&] [[gnu::always_inline]] (std::size_t at, std::size_t first) {
    F steps[W];
#pragma GCC unroll 16
    for (std::size_t j = 0; j < W; ++j)
      steps[j] = lanes::fabs(lanes::load<F>(luma + (j + 1) * stride + at) - lanes::load<F>(luma + j * stride + at));
    lanes::transpose(steps);
#pragma GCC unroll 16
    for (std::size_t j = 0; j < W; ++j) sums += lanes::select(lanes::I32<W>{} - (at + j >= first), steps[j]);
  };
  std::size_t x = 0;
  for (; x + W <= n; x += W) add_columns(x, x);
  // The last columns: a block overlapping the one before, or one by one.
  if (x < n && n >= W)
    add_columns(n - W, x);
  else
    for (; x < n; ++x)
      for (std::size_t j = 0; j < W; ++j) sums[j] += std::fabs(luma[(j + 1) * stride + x] - luma[j * stride + x]);
}

// 1 when both pixels are opaque (alpha above 128), else 0.
[[gnu::always_inline]] inline std::uint32_t opaque_pair(const std::uint8_t* a, const std::uint8_t* b) {
  return static_cast<std::uint32_t>(a[3] > 128) & static_cast<std::uint32_t>(b[3] > 128);
}

// 1 when the largest channel difference between two pixels is 3 or more.
[[gnu::always_inline]] inline std::uint32_t edge_between(const std::uint8_t* a, const std::uint8_t* b) {
  const int dr = std::abs(int{a[0]} - int{b[0]});
  const int dg = std::abs(int{a[1]} - int{b[1]});
  const int db = std::abs(int{a[2]} - int{b[2]});
  return static_cast<std::uint32_t>(std::max(dr, std::max(dg, db)) > 2);
}

// All ones in the lanes whose largest channel difference is 3 or more: the bytes'
// absolute differences at once, then any of R, G, B above 2.
template <class U>
[[gnu::always_inline]] inline auto edges_between(const U& a, const U& b) {
  using Bytes = lanes::Bytes<lanes::kLanesOf<U>>;
  const Bytes x = reinterpret_cast<const Bytes&>(a), y = reinterpret_cast<const Bytes&>(b);
  const Bytes difference = (x > y ? x : y) - (x > y ? y : x);
  const U above_two = reinterpret_cast<U>(difference > 2) & 0x00ffffffu;
  return above_two != 0u;
}

// counts[0 … W − 1] += weight where mask is all ones.
template <class I>
[[gnu::always_inline]] inline void add_counts(std::uint32_t* counts, const I& mask, std::uint32_t weight) {
  using U = lanes::U32<lanes::kLanesOf<I>>;
  lanes::store(counts, lanes::load<U>(counts) + (reinterpret_cast<const U&>(mask) & weight));
}

// Horizontal pairs (x, x + 1) of one row for x in [begin, end), counted `weight`
// times (once for each row of its run) into pairs[x + 1] and edges[x + 1].
template <int W>
[[gnu::always_inline]] inline void count_row_pairs(const std::uint8_t* row, std::size_t begin, std::size_t end,
                                                   std::uint32_t weight, std::uint32_t* pairs, std::uint32_t* edges) {
  // Pairs from x on, those below `first` left out.
  auto count_at = [&] [[gnu::always_inline]] (std::size_t at, std::size_t first) {
    const lanes::U32<W> a = lanes::load_pixels<W>(row + at * 4), b = lanes::load_pixels<W>(row + at * 4 + 4);
    const lanes::I32<W> pair = lanes::opaque(a) & lanes::opaque(b) & lanes::from_lane<W>(static_cast<int>(first - at));
    add_counts(&pairs[at + 1], pair, weight);
    add_counts(&edges[at + 1], pair & edges_between(a, b), weight);
  };
  std::size_t x = begin;
  for (; x + W <= end; x += W) count_at(x, x);
  // The last pairs: a vector overlapping the one before, or one by one.
  if (x < end && end - begin >= W) {
    count_at(end - W, x);
    x = end;
  }
  for (; x < end; ++x) {
    const std::uint32_t pair = opaque_pair(row + x * 4, row + x * 4 + 4);
    pairs[x + 1] += pair * weight;
    edges[x + 1] += (pair & edge_between(row + x * 4, row + x * 4 + 4)) * weight;
  }
}

// Vertical pairs between a row and the one above it, over columns [begin, end).
template <int W>
[[gnu::always_inline]] inline std::pair<std::uint32_t, std::uint32_t> count_column_pairs(const std::uint8_t* above,
                                                                                         const std::uint8_t* row,
                                                                                         std::size_t begin,
                                                                                         std::size_t end) {
  lanes::I32<W> pair_lanes{}, edge_lanes{};
  auto count_at = [&] [[gnu::always_inline]] (std::size_t at, std::size_t first) {
    const lanes::U32<W> a = lanes::load_pixels<W>(above + at * 4), b = lanes::load_pixels<W>(row + at * 4);
    const lanes::I32<W> pair = lanes::opaque(a) & lanes::opaque(b) & lanes::from_lane<W>(static_cast<int>(first - at));
    pair_lanes -= pair;
    edge_lanes -= pair & edges_between(a, b);
  };
  std::size_t x = begin;
  for (; x + W <= end; x += W) count_at(x, x);
  // The last pairs: a vector overlapping the one before, or one by one below.
  if (x < end && end - begin >= W) {
    count_at(end - W, x);
    x = end;
  }
  std::uint32_t pairs = 0, edges = 0;
  for (int j = 0; j < W; ++j) {
    pairs += static_cast<std::uint32_t>(pair_lanes[j]);
    edges += static_cast<std::uint32_t>(edge_lanes[j]);
  }
  for (; x < end; ++x) {
    const std::uint32_t pair = opaque_pair(above + x * 4, row + x * 4);
    pairs += pair;
    edges += pair & edge_between(above + x * 4, row + x * 4);
  }
  return {pairs, edges};
}

// Opaque pixels of a row over columns [begin, end): its vertical pairs with a copy of itself.
template <int W>
[[gnu::always_inline]] inline std::uint32_t count_opaque(const std::uint8_t* row, std::size_t begin, std::size_t end) {
  lanes::I32<W> opaque_lanes{};
  std::size_t x = begin;
  for (; x + W <= end; x += W) opaque_lanes -= lanes::opaque(lanes::load_pixels<W>(row + x * 4));
  // The last pixels: a vector overlapping the one before, or one by one below.
  if (x < end && end - begin >= W) {
    opaque_lanes -= lanes::opaque(lanes::load_pixels<W>(row + (end - W) * 4)) &
                    lanes::from_lane<W>(static_cast<int>(x - (end - W)));
    x = end;
  }
  std::uint32_t opaque = 0;
  for (int j = 0; j < W; ++j) opaque += static_cast<std::uint32_t>(opaque_lanes[j]);
  for (; x < end; ++x) opaque += row[x * 4 + 3] > 128 ? 1 : 0;
  return opaque;
}

std::vector<float> fractions(const std::vector<std::uint32_t>& edges, const std::vector<std::uint32_t>& pairs) {
  std::vector<float> out(edges.size(), 0.0f);
  for (std::size_t i = 0; i < edges.size(); ++i)
    if (pairs[i] != 0) out[i] = static_cast<float>(edges[i]) / static_cast<float>(pairs[i]);
  return out;
}

// The sums of one pass, one run of equal rows at a time. Column-indexed sums
// (gradient columns, horizontal pairs) gather over rows, row-indexed ones
// (gradient rows, vertical pairs) over columns; the float sums must each run in
// increasing order of the other axis. Within a run every vertical difference is
// exactly zero: its gradient rows stay +0 and its vertical pairs are its opaque pixels.
class ProfileScan {
 public:
  ProfileScan(ImageView image, const RowRuns& runs, bool gradient, bool edges)
      : image_(image), runs_(runs), gradient_(gradient), edges_(edges) {
    const std::size_t w = image.width, h = image.height;
    if (gradient) {
      columns_.assign(w, 0.0f);
      rows_.assign(h, 0.0f);
    }
    if (edges) {
      column_pairs_.assign(w, 0);
      column_edges_.assign(w, 0);
      row_pairs_.assign(h, 0);
      row_edges_.assign(h, 0);
    }
  }

  void run(Execution execution) {
    const std::size_t w = image_.width, count = runs_.size();
    if (w == 0 || count == 0) return;
    // One task visiting every run in order gathers all sums in one pass.
    if (execution == Execution::Sequential || w * count < 2 * kPixelsPerChunk) {
      run_with_best_vectors(
          [&] [[gnu::always_inline]] (auto width) { scan_runs<decltype(width)::value>(0, count, true); });
      return;
    }
    // Otherwise ranges of columns over all runs, and ranges of runs over whole
    // rows, side by side.
    side_by_side(
        execution,
        [&] {
          parallel_ranges(w - 1, std::max<std::size_t>(128, kPixelsPerChunk / count), execution,
                          [&](std::size_t begin, std::size_t end) {
                            run_with_best_vectors([&] [[gnu::always_inline]] (auto width) {
                              scan_columns<decltype(width)::value>(begin, end);
                            });
                          });
        },
        [&] {
          parallel_ranges(count, std::max<std::size_t>(kMaxRunsAtOnce, kPixelsPerChunk / w), execution,
                          [&](std::size_t first, std::size_t last) {
                            run_with_best_vectors([&] [[gnu::always_inline]] (auto width) {
                              scan_runs<decltype(width)::value>(first, last, false);
                            });
                          });
        });
  }

  GradientProfiles gradient() { return {std::move(columns_), std::move(rows_)}; }
  EdgeProfiles edges() const { return {fractions(column_edges_, column_pairs_), fractions(row_edges_, row_pairs_)}; }

 private:
  const std::uint8_t* first_row(std::size_t run) const { return image_.row(runs_.start(run)); }

  // Runs [first, last) W at a time, whole rows a strip at a time: the row sums, and
  // with `columns_too` the column sums as well. Lane j of the gradient row sums is
  // the step from the group's run j to its run j + 1.
  template <int W>
  [[gnu::always_inline]] void scan_runs(std::size_t first, std::size_t last, bool columns_too) {
    const std::size_t w = image_.width, count = runs_.size();
    const std::size_t strip = std::min(w, kStripColumns);
    const std::size_t stride = strip + 1;  // a strip's luma and the next column's
    const std::span<float> luma = gradient_ ? scratch_floats((W + 1) * stride) : std::span<float>();
    for (std::size_t r0 = first; r0 < last; r0 += W) {
      const std::size_t runs_here = std::min<std::size_t>(W, last - r0);
      lanes::F32<W> row_sums{};
      for (std::size_t b = 0; b < w; b += strip) {
        const std::size_t n = std::min(strip, w - b);
        if (gradient_) {
          // Runs past the last repeat it; their sums are dropped.
          for (std::size_t j = 0; j <= W; ++j)
            lanes::luma_of<W>(first_row(std::min(r0 + j, count - 1)) + b * 4, std::min(n + 1, w - b),
                              &luma[j * stride]);
          if (columns_too)
            for (std::size_t j = 0; j < runs_here; ++j)
              add_column_steps<W>(&luma[j * stride], std::min(n, w - 1 - b), columns_.data() + b, runs_.length(r0 + j));
          add_row_steps<W>(luma.data(), stride, n, row_sums);
        }
        if (edges_)
          for (std::size_t j = 0; j < runs_here; ++j) {
            const std::size_t run = r0 + j;
            const std::uint8_t* row = first_row(run);
            if (columns_too)
              count_row_pairs<W>(row, b, std::min(b + n, w - 1), runs_.length(run), column_pairs_.data(),
                                 column_edges_.data());
            const std::uint32_t y = runs_.start(run);
            if (y > 0) {
              const auto [pairs, edges] = count_column_pairs<W>(image_.row(y - 1), row, b, b + n);
              row_pairs_[y] += pairs;
              row_edges_[y] += edges;
            }
            if (runs_.length(run) > 1) {
              const std::uint32_t opaque = count_opaque<W>(row, b, b + n);
              for (std::uint32_t repeat = y + 1; repeat < runs_.end(run); ++repeat) row_pairs_[repeat] += opaque;
            }
          }
      }
      if (gradient_)
        for (std::size_t j = 0; j < runs_here && r0 + j + 1 < count; ++j) rows_[runs_.end(r0 + j) - 1] = row_sums[j];
    }
  }

  // The column sums of pairs (x, x + 1) for x in [begin, end), over every run in order.
  template <int W>
  [[gnu::always_inline]] void scan_columns(std::size_t begin, std::size_t end) {
    const std::span<float> luma =
        gradient_ ? scratch_floats(std::min(end - begin, kStripColumns) + 1) : std::span<float>();
    for (std::size_t b = begin; b < end; b += kStripColumns) {
      const std::size_t e = std::min(end, b + kStripColumns);
      for (std::size_t run = 0; run < runs_.size(); ++run) {
        if (gradient_) {
          lanes::luma_of<W>(first_row(run) + b * 4, e - b + 1, luma.data());
          add_column_steps<W>(luma.data(), e - b, columns_.data() + b, runs_.length(run));
        }
        if (edges_)
          count_row_pairs<W>(first_row(run), b, e, runs_.length(run), column_pairs_.data(), column_edges_.data());
      }
    }
  }

  ImageView image_;
  const RowRuns& runs_;
  bool gradient_, edges_;
  std::vector<float> columns_, rows_;
  std::vector<std::uint32_t> column_pairs_, column_edges_, row_pairs_, row_edges_;
};

}  // namespace

std::vector<float> luma_values(const RgbaImage& image, Execution execution) {
  const std::size_t count = static_cast<std::size_t>(image.pixel_count());
  std::vector<float> luma(count);
  parallel_ranges(count, kPixelsPerChunk, execution, [&](std::size_t begin, std::size_t end) {
    run_with_best_vectors([&] [[gnu::always_inline]] (auto width) {
      lanes::luma_of<decltype(width)::value>(image.pixels.data() + begin * 4, end - begin, luma.data() + begin);
    });
  });
  return luma;
}

GradientProfiles gradient_profiles(ImageView image, Execution execution) {
  return gradient_profiles(image, row_runs(image, execution), execution);
}

GradientProfiles gradient_profiles(ImageView image, const RowRuns& runs, Execution execution) {
  ProfileScan scan(image, runs, true, false);
  scan.run(execution);
  return scan.gradient();
}

EdgeProfiles edge_profiles(ImageView image, const RowRuns& runs, Execution execution) {
  ProfileScan scan(image, runs, false, true);
  scan.run(execution);
  return scan.edges();
}

ImageProfiles image_profiles(ImageView image, const RowRuns& runs, Execution execution) {
  ProfileScan scan(image, runs, true, true);
  scan.run(execution);
  return {scan.gradient(), scan.edges()};
}

}  // namespace quarvel
