// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cleanup/color_merge.h"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>

#include "engine/cleanup/color_tally.h"
#include "engine/parallel/parallel_for.h"
#include "engine/simd/vector_build.h"

namespace quarvel {
namespace {

// A centre or a sum as four floats (L, a, b, 0), so one aligned load or store
// moves it whole.
struct alignas(16) Point {
  float l, a, b, zero;
};

__m128 as_vector(const Lab& lab) { return _mm_setr_ps(lab.l, lab.a, lab.b, 0.0f); }
__m128 load(const Point& p) { return _mm_load_ps(&p.l); }
void store(Point& p, __m128 v) { _mm_store_ps(&p.l, v); }
Lab as_lab(const Point& p) { return {p.l, p.a, p.b}; }
Lab as_lab(__m128 v) {
  Point p;
  store(p, v);
  return as_lab(p);
}

// The clusters while the merge runs. A centre is always its sums divided by its
// pixel count; the vector operations work lane by lane, so each of L, a and b is
// rounded exactly as `sum_l += l * w; centre_l = sum_l / n` rounds it.
class ClusterSet {
 public:
  ClusterSet() {
    const float inf = std::numeric_limits<float>::infinity();
    centres_.push_back({inf, inf, inf, 0});
  }

  std::uint32_t size() const { return static_cast<std::uint32_t>(counts_.size()); }

  // The centres in creation order. The record before the first is a cluster whose
  // centre is at infinity, so index -1 names a cluster that never matches.
  const Point* centres() const { return centres_.data() + 1; }

  std::uint32_t create(const Lab& lab, std::uint32_t count) {
    const __m128 v = as_vector(lab);
    sums_.emplace_back();
    store(sums_.back(), _mm_mul_ps(v, _mm_set1_ps(static_cast<float>(count))));
    centres_.emplace_back();
    store(centres_.back(), v);
    counts_.push_back(count);
    return size() - 1;
  }

  // Adds `count` pixels of `lab` to cluster `k` and returns its new centre.
  __m128 join(std::uint32_t k, const Lab& lab, std::uint32_t count) {
    const __m128 sum = _mm_add_ps(load(sums_[k]), _mm_mul_ps(as_vector(lab), _mm_set1_ps(static_cast<float>(count))));
    store(sums_[k], sum);
    counts_[k] += count;
    const __m128 centre = _mm_div_ps(sum, _mm_set1_ps(static_cast<float>(counts_[k])));
    store(centres_[k + 1], centre);
    return centre;
  }

  std::vector<Lab> final_centres() const {
    std::vector<Lab> out;
    out.reserve(size());
    for (std::uint32_t k = 0; k < size(); ++k) out.push_back(as_lab(centres()[k]));
    return out;
  }

 private:
  std::vector<Point> centres_;  // the one at infinity first
  std::vector<Point> sums_;
  std::vector<std::uint32_t> counts_;
};

ColorClusters cluster_direct(std::span<const Lab> colors, std::span<const std::uint32_t> counts, float threshold) {
  ClusterSet clusters;
  std::vector<std::uint32_t> cluster_of(colors.size());
  for (std::size_t i = 0; i < colors.size(); ++i) {
    const Point* centres = clusters.centres();
    std::uint32_t k = 0;
    while (k < clusters.size() && !(lab_distance(colors[i], as_lab(centres[k])) <= threshold)) ++k;
    if (k == clusters.size())
      clusters.create(colors[i], counts[i]);
    else
      clusters.join(k, colors[i], counts[i]);
    cluster_of[i] = k;
  }
  return {std::move(cluster_of), clusters.final_centres()};
}

// The largest squared distance whose square root is at most `threshold`: sqrtf is
// monotone, so `d² <= bound` decides exactly what `sqrtf(d²) <= threshold` does.
float squared_bound(float threshold) {
  float x = threshold * threshold;
  while (x > 0 && std::sqrt(x) > threshold) x = std::nextafter(x, 0.0f);
  const float inf = std::numeric_limits<float>::infinity();
  while (std::sqrt(std::nextafter(x, inf)) <= threshold) x = std::nextafter(x, inf);
  return x;
}

// The first of `ids` whose centre lies within `bound` (squared) of `lab`, or
// `none`: eight entries at a time, their centres loaded whole and transposed into
// one vector of L, one of a and one of b. The differences, squares and sums are
// the scalar ones, lane by lane, in the same order, so the answer is the one the
// scalar scan gives. `ids` is padded to a whole group of eight with `none`, which
// as a signed index names the centre at infinity just before centres[0].
__attribute__((target("avx2"))) std::uint32_t first_within_avx2(const std::uint32_t* ids, std::uint32_t size,
                                                                const Lab& lab, const Point* centres, float bound,
                                                                std::uint32_t none) {
  const __m256 ql = _mm256_set1_ps(lab.l), qa = _mm256_set1_ps(lab.a), qb = _mm256_set1_ps(lab.b);
  const __m256 limit = _mm256_set1_ps(bound);
  const auto* signed_ids = reinterpret_cast<const std::int32_t*>(ids);
  for (std::uint32_t j = 0; j < size; j += 8) {
    const std::int32_t* g = signed_ids + j;
    // Pair p holds entries p and p + 4 as (l, a, b, 0, l, a, b, 0).
    const __m256 p0 = _mm256_loadu2_m128(&centres[g[4]].l, &centres[g[0]].l);
    const __m256 p1 = _mm256_loadu2_m128(&centres[g[5]].l, &centres[g[1]].l);
    const __m256 p2 = _mm256_loadu2_m128(&centres[g[6]].l, &centres[g[2]].l);
    const __m256 p3 = _mm256_loadu2_m128(&centres[g[7]].l, &centres[g[3]].l);
    const __m256 la01 = _mm256_unpacklo_ps(p0, p1), b01 = _mm256_unpackhi_ps(p0, p1);
    const __m256 la23 = _mm256_unpacklo_ps(p2, p3), b23 = _mm256_unpackhi_ps(p2, p3);
    const __m256 dl = _mm256_sub_ps(ql, _mm256_shuffle_ps(la01, la23, 0x44));
    const __m256 da = _mm256_sub_ps(qa, _mm256_shuffle_ps(la01, la23, 0xEE));
    const __m256 db = _mm256_sub_ps(qb, _mm256_shuffle_ps(b01, b23, 0x44));
    const __m256 d = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dl, dl), _mm256_mul_ps(da, da)), _mm256_mul_ps(db, db));
    const int hits = _mm256_movemask_ps(_mm256_cmp_ps(d, limit, _CMP_LE_OQ));
    if (hits != 0) return ids[j + static_cast<std::uint32_t>(__builtin_ctz(static_cast<unsigned>(hits)))];
  }
  return none;
}

// The smallest box holding every colour. Four colours make twelve floats, so the
// loop keeps a minimum and a maximum for each of twelve lanes, which vectorises.
void bounding_box(std::span<const Lab> colors, Lab& lo, Lab& hi) {
  static_assert(sizeof(Lab) == 3 * sizeof(float));
  const float* v = &colors[0].l;
  float low[12], high[12];
  for (int j = 0; j < 12; ++j) low[j] = high[j] = v[j % 3];
  const std::size_t groups = colors.size() / 4;
  for (std::size_t g = 0; g < groups; ++g, v += 12)
    for (int j = 0; j < 12; ++j) {
      low[j] = v[j] < low[j] ? v[j] : low[j];
      high[j] = v[j] > high[j] ? v[j] : high[j];
    }
  for (std::size_t i = groups * 4; i < colors.size(); ++i, v += 3)
    for (int j = 0; j < 3; ++j) {
      low[j] = v[j] < low[j] ? v[j] : low[j];
      high[j] = v[j] > high[j] ? v[j] : high[j];
    }
  float box[6] = {low[0], low[1], low[2], high[0], high[1], high[2]};
  for (int j = 3; j < 12; ++j) {
    box[j % 3] = std::min(box[j % 3], low[j]);
    box[3 + j % 3] = std::max(box[3 + j % 3], high[j]);
  }
  lo = {box[0], box[1], box[2]};
  hi = {box[3], box[4], box[5]};
}

// The lists of a grid live in one arena, so a lookup reads one contiguous run of
// indices. A list that outgrows its room moves to a room twice as large, and the
// room it leaves is handed to the next list that needs one of that size, so the
// arena stays close to the space the lists use.
class ListArena {
 public:
  // Room is handed out in groups of eight, and unused room holds `filler`, so a
  // list can be read eight entries at a time.
  static constexpr std::uint32_t kGroup = 8;
  ListArena(std::size_t lists, std::uint32_t filler) : lists_(lists), filler_(filler) {}

  std::span<const std::uint32_t> list(std::size_t i) const { return {slots_.data() + lists_[i].begin, lists_[i].size}; }
  const std::uint32_t* data(std::size_t i) const { return slots_.data() + lists_[i].begin; }
  void prefetch_room(std::size_t i) const { __builtin_prefetch(&lists_[i]); }

  void push_back(std::size_t i, std::uint32_t value) {
    make_room(i);
    slots_[lists_[i].begin + lists_[i].size++] = value;
  }

  // Inserts `value` into an ascending list unless it is already there.
  void insert_sorted(std::size_t i, std::uint32_t value) {
    auto items = list(i);
    auto at = std::lower_bound(items.begin(), items.end(), value);
    if (at != items.end() && *at == value) return;
    const std::size_t offset = static_cast<std::size_t>(at - items.begin());
    make_room(i);
    std::uint32_t* first = slots_.data() + lists_[i].begin;
    std::copy_backward(first + offset, first + lists_[i].size, first + lists_[i].size + 1);
    first[offset] = value;
    ++lists_[i].size;
  }

 private:
  struct Room {
    std::uint32_t begin = 0, size = 0, capacity = 0;
  };

  void make_room(std::size_t i) {
    Room& room = lists_[i];
    if (room.size < room.capacity) return;
    const std::uint32_t capacity = room.capacity == 0 ? kGroup : room.capacity * 2;
    const std::size_t size_class = static_cast<std::size_t>(std::countr_zero(capacity / kGroup));
    if (free_.size() <= size_class) free_.resize(size_class + 1);
    std::uint32_t begin;
    if (free_[size_class].empty()) {
      begin = static_cast<std::uint32_t>(slots_.size());
      slots_.resize(slots_.size() + capacity, filler_);
    } else {
      begin = free_[size_class].back();
      free_[size_class].pop_back();
      std::fill_n(slots_.data() + begin + room.size, capacity - room.size, filler_);
    }
    std::copy_n(slots_.data() + room.begin, room.size, slots_.data() + begin);
    if (room.capacity != 0) free_[size_class - 1].push_back(room.begin);
    room.begin = begin;
    room.capacity = capacity;
  }

  std::vector<Room> lists_;
  std::uint32_t filler_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::vector<std::uint32_t>> free_;  // per size class (kGroup << class): rooms left behind
};

// A uniform grid over the colours' Lab bounding box, with cells at least as wide as
// the threshold (plus a margin for rounding), so every centre within the threshold
// of a colour lies in the 3 × 3 × 3 block of cells around the colour's own cell.
// Each cell keeps the clusters of its block in creation order, so a lookup reads
// one list and stops at the first cluster close enough: the first-created one.
// Centres are means of member colours and stay inside the box; the clamp at its
// faces is monotone and moves a cell no further than its neighbours, so it cannot
// hide a neighbour.
class ClusterGrid {
 public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  ClusterGrid(std::span<const Lab> colors, float threshold) : lists_(0, kNone) {
    bounding_box(colors, lo_, hi_);
    // The distance is computed from rounded differences; reaching a little past the
    // threshold keeps every joinable centre inside the block.
    const float reach = threshold * 1.001f + 1e-3f;
    // Cells no finer than 1 Lab unit, and about eight per colour at most (never
    // more than 65,536), so a small merge builds a small grid and a large one stays
    // within the caches.
    const float volume = (hi_.l - lo_.l + 1) * (hi_.a - lo_.a + 1) * (hi_.b - lo_.b + 1);
    const float max_cells = static_cast<float>(std::clamp<std::size_t>(colors.size() * 8, 4096, 1 << 16));
    cell_ = std::max({reach * 1.01f, 1.0f, std::cbrt(volume / max_cells)});
    bound_ = squared_bound(threshold);
    inverse_cell_ = 1.0f / cell_;
    dims_ = {axis_cells(hi_.l - lo_.l), axis_cells(hi_.a - lo_.a), axis_cells(hi_.b - lo_.b)};
    lists_ = ListArena(std::size_t{dims_[0]} * dims_[1] * dims_[2], kNone);
  }

  std::uint32_t cell_of(const Lab& lab) const { return index(cell_coords(lab)); }

  // Starts loading a cell's list ahead of its lookup, lookups jump around the grid:
  // first where the list is, then, once that has arrived, the list itself.
  void prefetch_room(std::uint32_t cell) const { lists_.prefetch_room(cell); }
  void prefetch(std::uint32_t cell) const { __builtin_prefetch(lists_.data(cell)); }

  // The first-created cluster whose centre is within the threshold of `lab`, which
  // lies in `cell`; kNone when there is none.
  // `centres` must be preceded by a centre at infinity.
  std::uint32_t find(std::uint32_t cell, const Lab& lab, const Point* centres) const {
    static_assert(kNone == std::numeric_limits<std::uint32_t>::max());  // -1 as a signed index
    const auto list = lists_.list(cell);
    if (wide_)
      return first_within_avx2(list.data(), static_cast<std::uint32_t>(list.size()), lab, centres, bound_, kNone);
    for (std::uint32_t k : list)
      if (lab_distance_squared(lab, as_lab(centres[k])) <= bound_) return k;
    return kNone;
  }

  // A new cluster: its index is the largest so far, so it goes at the end of each list.
  void insert(std::uint32_t k, const Lab& centre) {
    const Coords c = cell_coords(centre);
    const Region region = block_of(c);
    home_.push_back(index(c));
    inner_.push_back(inner_box(c));
    listed_.push_back(region);
    region.for_each([&](const Coords& n) { lists_.push_back(index(n), k); });
  }

  // A cluster stays in the lists of every cell it was ever listed in: such an
  // entry can only match a colour within the threshold of the centre, and then the
  // centre lies in that colour's block anyway, so the first match of a list is
  // still the first-created cluster. When the centre's block reaches past the
  // cells listed so far, the listed box grows to cover it.
  void moved(std::uint32_t k, __m128 centre) {
    if (inner_[k].holds(centre)) return;
    const Coords to = cell_coords(as_lab(centre));
    const std::uint32_t cell = index(to);
    if (cell == home_[k]) return;
    home_[k] = cell;
    inner_[k] = inner_box(to);
    const Region listed = listed_[k];
    const Region needed = block_of(to);
    if (listed.contains(needed)) return;
    const Region grown = listed.joined(needed);
    listed_[k] = grown;
    grown.for_each_outside(listed, [&](const Coords& n) { lists_.insert_sorted(index(n), k); });
  }

 private:
  using Coords = std::array<std::uint32_t, 3>;

  // A cell shrunk by a margin far wider than the rounding of cell_coords: a centre
  // inside it certainly has not changed cells, which most joins can tell from two
  // vector comparisons. Outer cells reach to infinity, as the clamp in axis_coord
  // does, and so does the fourth lane.
  struct alignas(16) Box {
    __m128 lo, hi;
    bool holds(__m128 v) const { return _mm_movemask_ps(_mm_and_ps(_mm_cmpgt_ps(v, lo), _mm_cmplt_ps(v, hi))) == 0xF; }
  };

  Box inner_box(const Coords& c) const {
    const float margin = cell_ * 1e-3f;
    const float inf = std::numeric_limits<float>::infinity();
    auto side = [&](std::uint32_t x, std::uint32_t cells, float lo, float& low, float& high) {
      low = x == 0 ? -inf : lo + static_cast<float>(x) * cell_ + margin;
      high = x + 1 == cells ? inf : lo + static_cast<float>(x + 1) * cell_ - margin;
    };
    float low[3], high[3];
    side(c[0], dims_[0], lo_.l, low[0], high[0]);
    side(c[1], dims_[1], lo_.a, low[1], high[1]);
    side(c[2], dims_[2], lo_.b, low[2], high[2]);
    return {_mm_setr_ps(low[0], low[1], low[2], -inf), _mm_setr_ps(high[0], high[1], high[2], inf)};
  }

  std::uint32_t axis_cells(float extent) const { return static_cast<std::uint32_t>(std::floor(extent / cell_)) + 1; }

  // Multiplying by the inverse is monotone like the division; truncation is the
  // floor for the positive quotients that reach the cast.
  std::uint32_t axis_coord(float v, float lo, std::uint32_t cells) const {
    const float q = (v - lo) * inverse_cell_;
    if (!(q > 0)) return 0;
    return q >= float(cells - 1) ? cells - 1 : static_cast<std::uint32_t>(q);
  }

  Coords cell_coords(const Lab& v) const {
    return {axis_coord(v.l, lo_.l, dims_[0]), axis_coord(v.a, lo_.a, dims_[1]), axis_coord(v.b, lo_.b, dims_[2])};
  }

  std::uint32_t index(const Coords& c) const { return (c[2] * dims_[1] + c[1]) * dims_[0] + c[0]; }

  // A box of cells, bounds included.
  struct Region {
    Coords lo, hi;
    bool contains(const Coords& c) const {
      for (int i = 0; i < 3; ++i)
        if (c[i] < lo[i] || c[i] > hi[i]) return false;
      return true;
    }
    bool contains(const Region& r) const { return contains(r.lo) && contains(r.hi); }
    Region joined(const Region& r) const {
      Region out;
      for (int i = 0; i < 3; ++i) {
        out.lo[i] = std::min(lo[i], r.lo[i]);
        out.hi[i] = std::max(hi[i], r.hi[i]);
      }
      return out;
    }
    template <class Visit>
    void for_each(Visit&& visit) const {
      for (std::uint32_t z = lo[2]; z <= hi[2]; ++z)
        for (std::uint32_t y = lo[1]; y <= hi[1]; ++y)
          for (std::uint32_t x = lo[0]; x <= hi[0]; ++x) visit(Coords{x, y, z});
    }
    // Visits the cells of this box that lie outside `inner`, a box inside it: whole
    // rows where y or z is outside, else the parts of the row on either side.
    template <class Visit>
    void for_each_outside(const Region& inner, Visit&& visit) const {
      for (std::uint32_t z = lo[2]; z <= hi[2]; ++z)
        for (std::uint32_t y = lo[1]; y <= hi[1]; ++y) {
          const bool row_inside = z >= inner.lo[2] && z <= inner.hi[2] && y >= inner.lo[1] && y <= inner.hi[1];
          for (std::uint32_t x = lo[0]; x <= hi[0]; ++x) {
            if (row_inside && x == inner.lo[0]) x = inner.hi[0] + 1;
            if (x > hi[0]) break;
            visit(Coords{x, y, z});
          }
        }
    }
  };

  // The 3 × 3 × 3 block around `c`, cut to the grid.
  Region block_of(const Coords& c) const {
    Region r;
    for (int i = 0; i < 3; ++i) {
      r.lo[i] = c[i] ? c[i] - 1 : 0;
      r.hi[i] = std::min(c[i] + 1, dims_[i] - 1);
    }
    return r;
  }

  bool wide_ = vector_build_in_use() != VectorBuild::Baseline;
  Lab lo_, hi_;
  float cell_ = 1;
  float inverse_cell_ = 1;
  float bound_ = 0;
  Coords dims_{1, 1, 1};
  ListArena lists_;                  // per cell: clusters of its block (and some that left), ascending
  std::vector<std::uint32_t> home_;  // per cluster: the cell of its centre
  std::vector<Box> inner_;           // per cluster: the inner box of that cell
  std::vector<Region> listed_;       // per cluster: the cells whose lists hold it
};

ColorClusters cluster_indexed(std::span<const Lab> colors, std::span<const std::uint32_t> counts, float threshold) {
  ClusterGrid grid(colors, threshold);
  std::vector<std::uint32_t> cells(colors.size());
  // Each colour's cell, side by side: this depends on nothing the merge changes.
  parallel_ranges(colors.size(), 8192, Execution::Parallel, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) cells[i] = grid.cell_of(colors[i]);
  });
  ClusterSet clusters;
  std::vector<std::uint32_t> cluster_of(colors.size());
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < colors.size(); ++i) {
    if (i + 2 * kAhead < colors.size()) grid.prefetch_room(cells[i + 2 * kAhead]);
    if (i + kAhead < colors.size()) grid.prefetch(cells[i + kAhead]);
    std::uint32_t k = grid.find(cells[i], colors[i], clusters.centres());
    if (k == ClusterGrid::kNone) {
      k = clusters.create(colors[i], counts[i]);
      grid.insert(k, colors[i]);
    } else {
      grid.moved(k, clusters.join(k, colors[i], counts[i]));
    }
    cluster_of[i] = k;
  }
  return {std::move(cluster_of), clusters.final_centres()};
}

}  // namespace

ColorClusters cluster_colors(std::span<const Lab> colors, std::span<const std::uint32_t> counts, float threshold,
                             ClusterSearch search) {
  // The grid pays off only for many colours and a finite threshold smaller than
  // the Lab gamut; a NaN or negative threshold makes every colour its own cluster,
  // which the direct search does in one step per colour as well.
  const bool indexable =
      search == ClusterSearch::Indexed && colors.size() > 32 && threshold >= 0.0f && threshold < 400.0f;
  return indexable ? cluster_indexed(colors, counts, threshold) : cluster_direct(colors, counts, threshold);
}

namespace {

// The visible pixels' colours (alpha not part of a colour), in first-seen order.
// Pixel art repeats colours along rows, so each run of one colour costs one lookup.
ColorTally count_visible_colors(const RgbaImage& image) {
  const std::uint8_t* px = image.pixels.data();
  ColorTally tally;
  std::uint32_t run_key = 0;
  std::uint64_t run_length = 0;
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    if (px[i + 3] == 0) continue;
    const std::uint32_t key = pack_rgb(px + i);
    if (run_length != 0 && key == run_key) {
      ++run_length;
      continue;
    }
    if (run_length != 0) tally.add(run_key, run_length);
    run_key = key;
    run_length = 1;
  }
  if (run_length != 0) tally.add(run_key, run_length);
  return tally;
}

// Gives every visible pixel the colour that its tally entry maps to; alpha stays.
// Pixels are independent, so ranges of them are remapped side by side.
void remap_visible(RgbaImage& image, const ColorTally& tally, const std::vector<Rgb>& mapped) {
  parallel_ranges(image.pixels.size() / 4, 1 << 16, Execution::Parallel, [&](std::size_t first, std::size_t last) {
    std::uint8_t* px = image.pixels.data();
    std::uint32_t run_key = 0;
    std::size_t run_entry = 0;
    bool in_run = false;
    for (std::size_t i = first * 4; i < last * 4; i += 4) {
      if (px[i + 3] == 0) continue;
      const std::uint32_t key = pack_rgb(px + i);
      if (!in_run || key != run_key) {
        run_key = key;
        run_entry = tally.index_of(key);
        in_run = true;
      }
      const Rgb& c = mapped[run_entry];
      px[i] = c[0];
      px[i + 1] = c[1];
      px[i + 2] = c[2];
    }
  });
}

}  // namespace

MergeResult merge_colors_lab(RgbaImage& image, float threshold, ClusterSearch search) {
  const ColorTally tally = count_visible_colors(image);
  if (tally.size() == 0) return {};

  // Most frequent first; the stable sort keeps equal counts in first-seen order.
  const auto& entries = tally.entries();
  std::vector<std::uint32_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint32_t x, std::uint32_t y) { return entries[x].count > entries[y].count; });
  std::vector<Lab> labs(order.size());
  std::vector<std::uint32_t> counts(order.size());  // a count never exceeds the pixel limit
  parallel_ranges(order.size(), 8192, Execution::Parallel, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      const std::uint32_t key = entries[order[i]].key;
      labs[i] = srgb_to_lab(packed_channel(key, 0), packed_channel(key, 1), packed_channel(key, 2));
      counts[i] = static_cast<std::uint32_t>(entries[order[i]].count);
    }
  });
  const ColorClusters clusters = cluster_colors(labs, counts, threshold, search);

  std::vector<Rgb> cluster_rgb(clusters.centres.size());
  parallel_ranges(cluster_rgb.size(), 4096, Execution::Parallel, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = first; k < last; ++k) cluster_rgb[k] = lab_to_srgb(clusters.centres[k]);
  });
  ColorTally distinct_after;
  for (const Rgb& c : cluster_rgb) distinct_after.add(pack_rgb(c.data()));
  std::vector<Rgb> mapped(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) mapped[order[i]] = cluster_rgb[clusters.cluster_of[i]];
  remap_visible(image, tally, mapped);
  return {tally.size(), distinct_after.size(), clusters.centres.size()};
}

}  // namespace quarvel
