#include "engine/image_profiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <utility>

#include "engine/cpu_features.h"
#include "engine/pixel_lanes.h"

namespace quarvel {
namespace {

// Below this many pixels a piece of work is not worth a thread.
constexpr std::size_t kPixelsPerChunk = 1 << 16;
// Widest piece of a row whose luma is held at once, whatever the image's width.
constexpr std::size_t kStripColumns = 4096;
// Row sums advance eight at a time, one per lane.
constexpr std::size_t kRowsAtOnce = 8;
static_assert(kRowsAtOnce == lanes::kWidth);

// A per-thread working buffer of at least `count` floats, kept between calls: fresh
// pages for every piece of work cost more than the work itself.
std::span<float> scratch_floats(std::size_t count) {
  thread_local std::vector<float> buffer;
  if (buffer.size() < count) buffer.resize(count);
  return {buffer.data(), count};
}

[[gnu::always_inline]] inline float pixel_luma(const std::uint8_t* p) {
  const float r = static_cast<float>(p[0]);
  const float g = static_cast<float>(p[1]);
  const float b = static_cast<float>(p[2]);
  const float value = ((0.299f * r + 0.587f * g) + 0.114f * b) / 255.0f;
  return p[3] == 0 ? 0.0f : value;
}

// Luma of `count` consecutive pixels: 0 for alpha 0, else ((0.299R + 0.587G) + 0.114B) / 255.
[[gnu::always_inline]] inline void luma_of(const std::uint8_t* p, std::size_t count, float* out) {
  std::size_t i = 0;
  for (; i + lanes::kWidth <= count; i += lanes::kWidth, p += 4 * lanes::kWidth) {
    const lanes::U32 words = lanes::load_pixels(p);
    const lanes::F32 value = ((0.299f * lanes::to_float(lanes::channel(words, 0)) +
                               0.587f * lanes::to_float(lanes::channel(words, 1))) +
                              0.114f * lanes::to_float(lanes::channel(words, 2))) /
                             255.0f;
    lanes::store_floats(out + i, lanes::select(lanes::nonzero(lanes::channel(words, 3)), value));
  }
  for (; i < count; ++i, p += 4) out[i] = pixel_luma(p);
}

// column[i] += |luma[i + 1] − luma[i]| for i < count.
[[gnu::always_inline]] inline void add_column_steps(const float* luma, std::size_t count, float* column) {
  std::size_t i = 0;
  for (; i + lanes::kWidth <= count; i += lanes::kWidth)
    lanes::store_floats(column + i, lanes::load_floats(column + i) +
                                        lanes::fabs(lanes::load_floats(luma + i + 1) - lanes::load_floats(luma + i)));
  for (; i < count; ++i) column[i] += std::fabs(luma[i + 1] - luma[i]);
}

// sums[j] += |row j + 1 − row j| for x = 0 … n − 1 in increasing x, for the eight
// row pairs of nine luma rows `stride` floats apart. Eight columns of differences
// are transposed so that each vector holds one column of all eight pairs.
[[gnu::always_inline]] inline void add_row_steps(const float* luma, std::size_t stride, std::size_t n,
                                                 lanes::F32& sums) {
  std::size_t x = 0;
  for (; x + lanes::kWidth <= n; x += lanes::kWidth) {
    lanes::F32 steps[kRowsAtOnce];
    for (std::size_t j = 0; j < kRowsAtOnce; ++j)
      steps[j] = lanes::fabs(lanes::load_floats(luma + (j + 1) * stride + x) - lanes::load_floats(luma + j * stride + x));
    lanes::transpose(steps);
    for (const lanes::F32& column : steps) sums += column;
  }
  for (; x < n; ++x)
    for (std::size_t j = 0; j < kRowsAtOnce; ++j) sums[j] += std::fabs(luma[(j + 1) * stride + x] - luma[j * stride + x]);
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

// All ones in the lanes where both pixels are opaque.
[[gnu::always_inline]] inline lanes::I32 opaque_pairs(const lanes::U32& a, const lanes::U32& b) {
  return lanes::opaque(a) & lanes::opaque(b);
}

// All ones in the lanes whose largest channel difference is 3 or more: the bytes'
// absolute differences at once, then any of R, G, B above 2.
[[gnu::always_inline]] inline lanes::I32 edges_between(const lanes::U32& a, const lanes::U32& b) {
  using Bytes = std::uint8_t __attribute__((vector_size(lanes::kWidth * 4)));
  const Bytes x = reinterpret_cast<const Bytes&>(a), y = reinterpret_cast<const Bytes&>(b);
  const Bytes difference = (x > y ? x : y) - (x > y ? y : x);
  const lanes::U32 above_two = reinterpret_cast<lanes::U32>(difference > 2) & 0x00ffffffu;
  return above_two != 0u;
}

// counts[0 … kWidth − 1] += 1 where mask is all ones.
[[gnu::always_inline]] inline void add_counts(std::uint32_t* counts, const lanes::I32& mask) {
  lanes::store_counts(counts, lanes::load_counts(counts) - reinterpret_cast<const lanes::U32&>(mask));
}

// Horizontal pairs (x, x + 1) of one row for x in [begin, end): counts into pairs[x + 1]
// and edges[x + 1].
[[gnu::always_inline]] inline void count_row_pairs(const std::uint8_t* row, std::size_t begin, std::size_t end,
                                                   std::uint32_t* pairs, std::uint32_t* edges) {
  std::size_t x = begin;
  for (; x + lanes::kWidth <= end; x += lanes::kWidth) {
    const lanes::U32 a = lanes::load_pixels(row + x * 4), b = lanes::load_pixels(row + x * 4 + 4);
    const lanes::I32 pair = opaque_pairs(a, b);
    add_counts(&pairs[x + 1], pair);
    add_counts(&edges[x + 1], pair & edges_between(a, b));
  }
  for (; x < end; ++x) {
    const std::uint32_t pair = opaque_pair(row + x * 4, row + x * 4 + 4);
    pairs[x + 1] += pair;
    edges[x + 1] += pair & edge_between(row + x * 4, row + x * 4 + 4);
  }
}

// Vertical pairs between a row and the one above it, over columns [begin, end).
[[gnu::always_inline]] inline std::pair<std::uint32_t, std::uint32_t> count_column_pairs(const std::uint8_t* above,
                                                                                         const std::uint8_t* row,
                                                                                         std::size_t begin,
                                                                                         std::size_t end) {
  lanes::I32 pair_lanes{}, edge_lanes{};
  std::size_t x = begin;
  for (; x + lanes::kWidth <= end; x += lanes::kWidth) {
    const lanes::U32 a = lanes::load_pixels(above + x * 4), b = lanes::load_pixels(row + x * 4);
    const lanes::I32 pair = opaque_pairs(a, b);
    pair_lanes -= pair;
    edge_lanes -= pair & edges_between(a, b);
  }
  std::uint32_t pairs = 0, edges = 0;
  for (int j = 0; j < lanes::kWidth; ++j) {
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

std::vector<float> fractions(const std::vector<std::uint32_t>& edges, const std::vector<std::uint32_t>& pairs) {
  std::vector<float> out(edges.size(), 0.0f);
  for (std::size_t i = 0; i < edges.size(); ++i)
    if (pairs[i] != 0) out[i] = static_cast<float>(edges[i]) / static_cast<float>(pairs[i]);
  return out;
}

// The sums of one pass. Column-indexed sums (gradient columns, horizontal pairs)
// gather over rows, row-indexed ones (gradient rows, vertical pairs) over columns;
// the float sums must each run in increasing order of the other axis.
class ProfileScan {
 public:
  ProfileScan(ImageView image, bool gradient, bool edges) : image_(image), gradient_(gradient), edges_(edges) {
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
    const std::size_t w = image_.width, h = image_.height;
    if (w == 0 || h == 0) return;
    const std::size_t groups = (h + kRowsAtOnce - 1) / kRowsAtOnce;
    // One task visiting every row in order gathers all sums in one pass.
    if (execution == Execution::Sequential || std::uint64_t{w} * h < 2 * kPixelsPerChunk) {
      run_with_best_vectors([&] [[gnu::always_inline]] { scan_rows(0, groups, true); });
      return;
    }
    // Otherwise ranges of columns over all rows, and groups of rows over whole
    // rows, side by side.
    parallel_for(2, [&](std::size_t part) {
      if (part == 0)
        parallel_ranges(w - 1, std::max<std::size_t>(128, kPixelsPerChunk / h), execution,
                        [&](std::size_t begin, std::size_t end) {
                          run_with_best_vectors([&] [[gnu::always_inline]] { scan_columns(begin, end); });
                        });
      else
        parallel_ranges(groups, std::max<std::size_t>(1, kPixelsPerChunk / (w * kRowsAtOnce)), execution,
                        [&](std::size_t first, std::size_t last) {
                          run_with_best_vectors([&] [[gnu::always_inline]] { scan_rows(first, last, false); });
                        });
    });
  }

  GradientProfiles gradient() { return {std::move(columns_), std::move(rows_)}; }
  EdgeProfiles edges() const { return {fractions(column_edges_, column_pairs_), fractions(row_edges_, row_pairs_)}; }

 private:
  // Groups of eight rows [first, last), whole rows a strip at a time: the row sums,
  // and with `columns_too` the column sums as well.
  [[gnu::always_inline]] void scan_rows(std::size_t first, std::size_t last, bool columns_too) {
    const std::size_t w = image_.width, h = image_.height;
    const std::size_t strip = std::min(w, kStripColumns);
    const std::size_t stride = strip + 1;  // a strip's luma and the next column's
    const std::span<float> luma = gradient_ ? scratch_floats((kRowsAtOnce + 1) * stride) : std::span<float>();
    auto row_of = [&](std::size_t y) { return static_cast<std::uint32_t>(std::min(y, h - 1)); };
    for (std::size_t g = first; g < last; ++g) {
      const std::size_t y0 = g * kRowsAtOnce;
      const std::size_t rows_here = std::min(kRowsAtOnce, h - y0);
      lanes::F32 row_sums{};
      for (std::size_t b = 0; b < w; b += strip) {
        const std::size_t n = std::min(strip, w - b);
        if (gradient_) {
          // Rows past the last repeat it; their sums are dropped.
          for (std::size_t j = 0; j <= kRowsAtOnce; ++j)
            luma_of(image_.at(static_cast<std::uint32_t>(b), row_of(y0 + j)), std::min(n + 1, w - b), &luma[j * stride]);
          if (columns_too)
            for (std::size_t j = 0; j < rows_here; ++j)
              add_column_steps(&luma[j * stride], std::min(n, w - 1 - b), columns_.data() + b);
          add_row_steps(luma.data(), stride, n, row_sums);
        }
        if (edges_)
          for (std::size_t j = 0; j < rows_here; ++j) {
            const auto y = static_cast<std::uint32_t>(y0 + j);
            if (columns_too)
              count_row_pairs(image_.row(y), b, std::min(b + n, w - 1), column_pairs_.data(), column_edges_.data());
            if (y == 0) continue;
            const auto [pairs, edges] = count_column_pairs(image_.row(y - 1), image_.row(y), b, b + n);
            row_pairs_[y] += pairs;
            row_edges_[y] += edges;
          }
      }
      if (gradient_)
        for (std::size_t j = 0; j < kRowsAtOnce && y0 + j + 1 < h; ++j) rows_[y0 + j] = row_sums[j];
    }
  }

  // The column sums of pairs (x, x + 1) for x in [begin, end), over every row in order.
  [[gnu::always_inline]] void scan_columns(std::size_t begin, std::size_t end) {
    const std::size_t h = image_.height;
    const std::span<float> luma =
        gradient_ ? scratch_floats(std::min(end - begin, kStripColumns) + 1) : std::span<float>();
    for (std::size_t b = begin; b < end; b += kStripColumns) {
      const std::size_t e = std::min(end, b + kStripColumns);
      for (std::size_t y = 0; y < h; ++y) {
        const auto row = static_cast<std::uint32_t>(y);
        if (gradient_) {
          luma_of(image_.at(static_cast<std::uint32_t>(b), row), e - b + 1, luma.data());
          add_column_steps(luma.data(), e - b, columns_.data() + b);
        }
        if (edges_) count_row_pairs(image_.row(row), b, e, column_pairs_.data(), column_edges_.data());
      }
    }
  }

  ImageView image_;
  bool gradient_, edges_;
  std::vector<float> columns_, rows_;
  std::vector<std::uint32_t> column_pairs_, column_edges_, row_pairs_, row_edges_;
};

}  // namespace

std::vector<float> luma_values(const RgbaImage& image, Execution execution) {
  const std::size_t count = static_cast<std::size_t>(image.pixel_count());
  std::vector<float> luma(count);
  parallel_ranges(count, kPixelsPerChunk, execution, [&](std::size_t begin, std::size_t end) {
    run_with_best_vectors(
        [&] [[gnu::always_inline]] { luma_of(image.pixels.data() + begin * 4, end - begin, luma.data() + begin); });
  });
  return luma;
}

GradientProfiles gradient_profiles(ImageView image, Execution execution) {
  ProfileScan scan(image, true, false);
  scan.run(execution);
  return scan.gradient();
}

EdgeProfiles edge_profiles(ImageView image, Execution execution) {
  ProfileScan scan(image, false, true);
  scan.run(execution);
  return scan.edges();
}

ImageProfiles image_profiles(ImageView image, Execution execution) {
  ProfileScan scan(image, true, true);
  scan.run(execution);
  return {scan.gradient(), scan.edges()};
}

}  // namespace quarvel
