#include "engine/color_merge.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>

#include "engine/color_tally.h"

namespace quarvel {
namespace {

// A cluster while the merge runs: the centre is always sums / n.
struct Cluster {
  float sum_l, sum_a, sum_b;
  std::uint32_t n;
  Lab centre;
};

Cluster new_cluster(const Lab& lab, std::uint32_t count) {
  const float w = static_cast<float>(count);
  return {lab.l * w, lab.a * w, lab.b * w, count, lab};
}

void join(Cluster& c, const Lab& lab, std::uint32_t count) {
  const float w = static_cast<float>(count);
  c.sum_l += lab.l * w;
  c.sum_a += lab.a * w;
  c.sum_b += lab.b * w;
  c.n += count;
  const float n = static_cast<float>(c.n);
  c.centre = {c.sum_l / n, c.sum_a / n, c.sum_b / n};
}

ColorClusters finish(std::vector<Cluster>& clusters, std::vector<std::uint32_t> cluster_of) {
  ColorClusters out;
  out.cluster_of = std::move(cluster_of);
  out.centres.reserve(clusters.size());
  for (const Cluster& c : clusters) out.centres.push_back(c.centre);
  return out;
}

ColorClusters cluster_direct(std::span<const Lab> colors, std::span<const std::uint32_t> counts,
                             float threshold) {
  std::vector<Cluster> clusters;
  std::vector<std::uint32_t> cluster_of(colors.size());
  for (std::size_t i = 0; i < colors.size(); ++i) {
    std::size_t k = 0;
    while (k < clusters.size() && !(lab_distance(colors[i], clusters[k].centre) <= threshold)) ++k;
    if (k == clusters.size()) clusters.push_back(new_cluster(colors[i], counts[i]));
    else join(clusters[k], colors[i], counts[i]);
    cluster_of[i] = static_cast<std::uint32_t>(k);
  }
  return finish(clusters, std::move(cluster_of));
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

  ClusterGrid(std::span<const Lab> colors, float threshold) {
    lo_ = hi_ = colors.front();
    for (const Lab& c : colors) {
      lo_ = {std::min(lo_.l, c.l), std::min(lo_.a, c.a), std::min(lo_.b, c.b)};
      hi_ = {std::max(hi_.l, c.l), std::max(hi_.a, c.a), std::max(hi_.b, c.b)};
    }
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
    near_.resize(std::size_t{dims_[0]} * dims_[1] * dims_[2]);
  }

  // The first-created cluster whose centre is within the threshold of `lab`, or kNone.
  std::uint32_t find(const Lab& lab, const std::vector<Cluster>& clusters) const {
    for (std::uint32_t k : near_[index(cell_coords(lab))])
      if (lab_distance_squared(lab, clusters[k].centre) <= bound_) return k;
    return kNone;
  }

  // A new cluster: its index is the largest so far, so it goes at the end of each list.
  void insert(std::uint32_t k, const Lab& centre) {
    const Coords c = cell_coords(centre);
    cell_of_.push_back(c);
    for_block(c, [&](const Coords& n) { near_[index(n)].push_back(k); });
  }

  // A centre that changed cells joins the lists of its new block. Its entries in
  // the lists it left stay: a stale entry can only match a colour within the
  // threshold of the centre, and then the centre lies in that colour's block
  // anyway, so the first match of a list is still the first-created cluster.
  void moved(std::uint32_t k, const Lab& centre) {
    const Coords from = cell_of_[k], to = cell_coords(centre);
    if (from == to) return;
    cell_of_[k] = to;
    for_block(to, [&](const Coords& n) {
      if (in_block(n, from)) return;
      auto& list = near_[index(n)];
      auto at = std::lower_bound(list.begin(), list.end(), k);
      if (at == list.end() || *at != k) list.insert(at, k);
    });
  }

 private:
  using Coords = std::array<std::uint32_t, 3>;

  std::uint32_t axis_cells(float extent) const {
    return static_cast<std::uint32_t>(std::floor(extent / cell_)) + 1;
  }

  // Multiplying by the inverse is monotone like the division; truncation is the
  // floor for the positive quotients that reach the cast.
  std::uint32_t axis_coord(float v, float lo, std::uint32_t cells) const {
    const float q = (v - lo) * inverse_cell_;
    if (!(q > 0)) return 0;
    return q >= float(cells - 1) ? cells - 1 : static_cast<std::uint32_t>(q);
  }

  Coords cell_coords(const Lab& v) const {
    return {axis_coord(v.l, lo_.l, dims_[0]), axis_coord(v.a, lo_.a, dims_[1]),
            axis_coord(v.b, lo_.b, dims_[2])};
  }

  std::size_t index(const Coords& c) const {
    return (std::size_t{c[2]} * dims_[1] + c[1]) * dims_[0] + c[0];
  }

  static bool in_block(const Coords& n, const Coords& centre) {
    for (int i = 0; i < 3; ++i)
      if (n[i] + 1 < centre[i] || n[i] > centre[i] + 1) return false;
    return true;
  }

  // Calls visit for every cell of the 3 × 3 × 3 block around `c` that lies in the grid.
  template <class Visit>
  void for_block(const Coords& c, Visit&& visit) const {
    for (std::uint32_t z = c[2] ? c[2] - 1 : 0; z <= std::min(c[2] + 1, dims_[2] - 1); ++z)
      for (std::uint32_t y = c[1] ? c[1] - 1 : 0; y <= std::min(c[1] + 1, dims_[1] - 1); ++y)
        for (std::uint32_t x = c[0] ? c[0] - 1 : 0; x <= std::min(c[0] + 1, dims_[0] - 1); ++x)
          visit(Coords{x, y, z});
  }

  Lab lo_, hi_;
  float cell_ = 1;
  float inverse_cell_ = 1;
  float bound_ = 0;
  Coords dims_{1, 1, 1};
  std::vector<std::vector<std::uint32_t>> near_;  // per cell: clusters of its block (and some that left), ascending
  std::vector<Coords> cell_of_;                   // per cluster: the cell of its centre
};

ColorClusters cluster_indexed(std::span<const Lab> colors, std::span<const std::uint32_t> counts,
                              float threshold) {
  ClusterGrid grid(colors, threshold);
  std::vector<Cluster> clusters;
  std::vector<std::uint32_t> cluster_of(colors.size());
  for (std::size_t i = 0; i < colors.size(); ++i) {
    std::uint32_t k = grid.find(colors[i], clusters);
    if (k == ClusterGrid::kNone) {
      k = static_cast<std::uint32_t>(clusters.size());
      clusters.push_back(new_cluster(colors[i], counts[i]));
      grid.insert(k, clusters[k].centre);
    } else {
      join(clusters[k], colors[i], counts[i]);
      grid.moved(k, clusters[k].centre);
    }
    cluster_of[i] = k;
  }
  return finish(clusters, std::move(cluster_of));
}

}  // namespace

ColorClusters cluster_colors(std::span<const Lab> colors, std::span<const std::uint32_t> counts,
                             float threshold, ClusterSearch search) {
  // The grid pays off only for many colours and a finite threshold smaller than
  // the Lab gamut; a NaN or negative threshold makes every colour its own cluster,
  // which the direct search does in one step per colour as well.
  const bool indexable = search == ClusterSearch::Indexed && colors.size() > 32 &&
                         threshold >= 0.0f && threshold < 400.0f;
  return indexable ? cluster_indexed(colors, counts, threshold)
                   : cluster_direct(colors, counts, threshold);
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
void remap_visible(RgbaImage& image, const ColorTally& tally, const std::vector<Rgb>& mapped) {
  std::uint8_t* px = image.pixels.data();
  std::uint32_t run_key = 0;
  std::size_t run_entry = 0;
  bool in_run = false;
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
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
}

}  // namespace

MergeResult merge_colors_lab(RgbaImage& image, float threshold, ClusterSearch search) {
  const ColorTally tally = count_visible_colors(image);
  if (tally.size() == 0) return {};

  // Most frequent first; the stable sort keeps equal counts in first-seen order.
  const auto& entries = tally.entries();
  std::vector<std::uint32_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    return entries[x].count > entries[y].count;
  });
  std::vector<Lab> labs(order.size());
  std::vector<std::uint32_t> counts(order.size());  // a count never exceeds the pixel limit
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::uint32_t key = entries[order[i]].key;
    labs[i] = srgb_to_lab(packed_channel(key, 0), packed_channel(key, 1), packed_channel(key, 2));
    counts[i] = static_cast<std::uint32_t>(entries[order[i]].count);
  }
  const ColorClusters clusters = cluster_colors(labs, counts, threshold, search);

  std::vector<Rgb> cluster_rgb(clusters.centres.size());
  ColorTally distinct_after;
  for (std::size_t k = 0; k < cluster_rgb.size(); ++k) {
    cluster_rgb[k] = lab_to_srgb(clusters.centres[k]);
    distinct_after.add(pack_rgb(cluster_rgb[k].data()));
  }
  std::vector<Rgb> mapped(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) mapped[order[i]] = cluster_rgb[clusters.cluster_of[i]];
  remap_visible(image, tally, mapped);
  return {tally.size(), distinct_after.size(), clusters.centres.size()};
}

}  // namespace quarvel
