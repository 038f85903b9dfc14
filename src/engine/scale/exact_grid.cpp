// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/exact_grid.h"

#include <cstring>
#include <numeric>
#include <vector>

#include "engine/scale/cpu_features.h"
#include "engine/scale/pixel_lanes.h"
#include "engine/scale/scale_search.h"

namespace quarvel {
namespace {

// All ones in the lanes whose pixels differ: other bytes, unless both are of alpha
// 0. Works on words as load_pixels gives them, alpha in the top byte; the masks are
// made by arithmetic (for any v ≠ 0, v | −v has its sign bit set).
template <class U>
[[gnu::always_inline]] inline auto differ(const U& a, const U& b) {
  using I = lanes::I32<lanes::kLanesOf<U>>;
  const U bytes = a ^ b;  // negated unsigned: defined for every value
  return (reinterpret_cast<I>(bytes | -bytes) >> 31) & lanes::nonzero(reinterpret_cast<I>((a | b) >> 24));
}

[[gnu::always_inline]] inline bool pixels_differ(const std::uint8_t* a, const std::uint8_t* b) {
  const bool same = std::memcmp(a, b, 4) == 0;
  return !same && (a[3] != 0 || b[3] != 0);
}

// changes[x] becomes all ones where the row changes from x − 1 to x, for x in
// 1 … width − 1, and keeps what it held elsewhere.
template <int W>
[[gnu::always_inline]] inline void mark_changes(const std::uint8_t* row, std::uint32_t width, std::int32_t* changes) {
  using I = lanes::I32<W>;
  auto mark_at = [&] [[gnu::always_inline]] (std::uint32_t at) {
    const I changed =
        differ(lanes::load_pixels<W>(row + std::size_t{at - 1} * 4), lanes::load_pixels<W>(row + std::size_t{at} * 4));
    lanes::store(changes + at, lanes::load<I>(changes + at) | changed);
  };
  std::uint32_t x = 1;
  for (; x + W <= width; x += W) mark_at(x);
  // The last pixels: a vector overlapping the one before, or one by one.
  if (x < width && width > W)
    mark_at(width - W);
  else
    for (; x < width; ++x)
      if (pixels_differ(row + std::size_t{x - 1} * 4, row + std::size_t{x} * 4)) changes[x] = -1;
}

template <int W>
[[gnu::always_inline]] inline bool rows_differ(const std::uint8_t* above, const std::uint8_t* row,
                                               std::uint32_t width) {
  auto differ_at = [&] [[gnu::always_inline]] (std::uint32_t at) {
    return lanes::any(
        differ(lanes::load_pixels<W>(above + std::size_t{at} * 4), lanes::load_pixels<W>(row + std::size_t{at} * 4)));
  };
  std::uint32_t x = 0;
  for (; x + W <= width; x += W)
    if (differ_at(x)) return true;
  if (x < width && width >= W) return differ_at(width - W);
  for (; x < width; ++x)
    if (pixels_differ(above + std::size_t{x} * 4, row + std::size_t{x} * 4)) return true;
  return false;
}

// The gcd of the gaps between consecutive change positions of both axes, gathered as
// the gcd of each position's distance from the first one found on its axis (the same
// number, in any visiting order).
class GapDivisor {
 public:
  void add_x(std::uint32_t x) { add(x, first_x_); }
  void add_y(std::uint32_t y) { add(y, first_y_); }
  // Below the smallest scale (1 or 2): no later gap can raise it again.
  bool hopeless() const { return divisor_ != 0 && divisor_ < kMinCandidateScale; }

  // Every gap is a multiple of the divisor, so its blocks are the largest that hold
  // one colour each, however large; but when they do not tile the image from its
  // corner while a divisor's blocks do, the divisor is the grid: art whose every
  // change falls on every other cell (a shadow drawn in pairs of pixels) trimmed to
  // its visible pixels ends on a border of the divisor's grid.
  std::optional<ExactGrid> grid(std::uint32_t width, std::uint32_t height) const {
    if (divisor_ < kMinCandidateScale) return std::nullopt;
    const std::uint32_t fx = first_x_.value_or(0), fy = first_y_.value_or(0);
    auto tiles = [&](std::uint32_t k) { return fx % k == 0 && fy % k == 0 && width % k == 0 && height % k == 0; };
    std::uint32_t k = divisor_;
    if (!tiles(k))
      for (std::uint32_t d = k / 2; d >= kMinCandidateScale; --d)
        if (k % d == 0 && tiles(d)) {
          k = d;
          break;
        }
    return ExactGrid{k, fx % k, fy % k};
  }

 private:
  void add(std::uint32_t position, std::optional<std::uint32_t>& first) {
    if (!first)
      first = position;
    else
      divisor_ = std::gcd(divisor_, position > *first ? position - *first : *first - position);
  }

  std::optional<std::uint32_t> first_x_, first_y_;
  std::uint32_t divisor_ = 0;
};

}  // namespace

std::optional<ExactGrid> exact_grid(ImageView image, const RowRuns& runs) {
  const std::uint32_t w = image.width;
  if (w == 0 || runs.size() == 0) return std::nullopt;
  GapDivisor gaps;
  // The columns at which any row read so far changes, gathered into the divisor
  // after the first run and whenever the number of runs read has doubled, so that
  // an image without a grid is given up after a few rows.
  std::vector<std::int32_t> changes_x(w, 0);
  auto gather_columns = [&] {
    for (std::uint32_t x = 1; x < w; ++x)
      if (changes_x[x]) gaps.add_x(x);
  };
  bool hopeless = false;
  run_with_best_vectors([&] [[gnu::always_inline]] (auto width) {
    constexpr int W = decltype(width)::value;
    // Every row of a run is its first row byte for byte: its changes along x are
    // the first row's, and it does not change from the row above.
    for (std::size_t run = 0, next_gathering = 1; run < runs.size(); ++run) {
      const std::uint32_t y = runs.start(run);
      const std::uint8_t* row = image.row(y);
      // Runs split on any byte; only a change of colour is a change position.
      if (y > 0 && rows_differ<W>(image.row(y - 1), row, w)) gaps.add_y(y);
      mark_changes<W>(row, w, changes_x.data());
      if (run + 1 == next_gathering) {
        gather_columns();
        hopeless = gaps.hopeless();
        if (hopeless) return;
        next_gathering *= 2;
      }
    }
  });
  if (hopeless) return std::nullopt;
  gather_columns();
  return gaps.grid(w, image.height);
}

}  // namespace quarvel
