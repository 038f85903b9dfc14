#include "engine/color_merge.h"

#include <algorithm>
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

// A uniform grid over the colours' Lab bounding box whose cells are at least as
// wide as the threshold, so every centre within the threshold of a colour lies in
// the cells that cover [colour − threshold, colour + threshold] on each axis.
// Centres are means of member colours and stay inside the box; the clamp catches
// rounding at its faces and, being monotone, cannot hide a neighbour.
class ClusterGrid {
 public:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  ClusterGrid(std::span<const Lab> colors, float threshold) {
    lo_ = hi_ = colors.front();
    for (const Lab& c : colors) {
      lo_ = {std::min(lo_.l, c.l), std::min(lo_.a, c.a), std::min(lo_.b, c.b)};
      hi_ = {std::max(hi_.l, c.l), std::max(hi_.a, c.a), std::max(hi_.b, c.b)};
    }
    // Cells no finer than 1 Lab unit and no more than about two million of them.
    const float volume = (hi_.l - lo_.l + 1) * (hi_.a - lo_.a + 1) * (hi_.b - lo_.b + 1);
    cell_ = std::max({threshold, 1.0f, std::cbrt(volume / float(1 << 21))});
    // Reach a little past the threshold so that rounding in the distance, which is
    // computed from rounded differences, never puts a joinable centre out of reach.
    reach_ = threshold * 1.001f + 1e-3f;
    dims_[0] = axis_cells(hi_.l - lo_.l);
    dims_[1] = axis_cells(hi_.a - lo_.a);
    dims_[2] = axis_cells(hi_.b - lo_.b);
    head_.assign(std::size_t{dims_[0]} * dims_[1] * dims_[2], kNone);
  }

  // The first-created cluster whose centre is within `threshold` of `lab`, or kNone.
  std::uint32_t find(const Lab& lab, float threshold, const std::vector<Cluster>& clusters) const {
    const auto lo = cell_coords({lab.l - reach_, lab.a - reach_, lab.b - reach_});
    const auto hi = cell_coords({lab.l + reach_, lab.a + reach_, lab.b + reach_});
    std::uint32_t best = kNone;
    for (std::uint32_t z = lo[2]; z <= hi[2]; ++z)
      for (std::uint32_t y = lo[1]; y <= hi[1]; ++y)
        for (std::uint32_t x = lo[0]; x <= hi[0]; ++x)
          for (std::uint32_t k = head_[index({x, y, z})]; k != kNone; k = next_[k])
            if (k < best && lab_distance(lab, clusters[k].centre) <= threshold) best = k;
    return best;
  }

  void insert(std::uint32_t k, const Lab& centre) {
    next_.push_back(kNone);
    prev_.push_back(kNone);
    cell_of_.push_back(0);
    link(k, index(cell_coords(centre)));
  }

  void moved(std::uint32_t k, const Lab& centre) {
    const std::size_t cell = index(cell_coords(centre));
    if (cell == cell_of_[k]) return;
    unlink(k);
    link(k, cell);
  }

 private:
  using Coords = std::array<std::uint32_t, 3>;

  std::uint32_t axis_cells(float extent) const {
    return static_cast<std::uint32_t>(std::floor(extent / cell_)) + 1;
  }

  std::uint32_t axis_coord(float v, float lo, std::uint32_t cells) const {
    const float c = std::floor((v - lo) / cell_);
    if (!(c > 0)) return 0;
    return c >= float(cells - 1) ? cells - 1 : static_cast<std::uint32_t>(c);
  }

  Coords cell_coords(const Lab& v) const {
    return {axis_coord(v.l, lo_.l, dims_[0]), axis_coord(v.a, lo_.a, dims_[1]),
            axis_coord(v.b, lo_.b, dims_[2])};
  }

  std::size_t index(const Coords& c) const {
    return (std::size_t{c[2]} * dims_[1] + c[1]) * dims_[0] + c[0];
  }

  void link(std::uint32_t k, std::size_t cell) {
    cell_of_[k] = cell;
    prev_[k] = kNone;
    next_[k] = head_[cell];
    if (head_[cell] != kNone) prev_[head_[cell]] = k;
    head_[cell] = k;
  }

  void unlink(std::uint32_t k) {
    if (prev_[k] != kNone) next_[prev_[k]] = next_[k];
    else head_[cell_of_[k]] = next_[k];
    if (next_[k] != kNone) prev_[next_[k]] = prev_[k];
  }

  Lab lo_, hi_;
  float cell_ = 1;
  float reach_ = 0;
  Coords dims_{1, 1, 1};
  std::vector<std::uint32_t> head_;  // first cluster of each cell
  std::vector<std::uint32_t> next_, prev_;
  std::vector<std::size_t> cell_of_;
};

ColorClusters cluster_indexed(std::span<const Lab> colors, std::span<const std::uint32_t> counts,
                              float threshold) {
  ClusterGrid grid(colors, threshold);
  std::vector<Cluster> clusters;
  std::vector<std::uint32_t> cluster_of(colors.size());
  for (std::size_t i = 0; i < colors.size(); ++i) {
    std::uint32_t k = grid.find(colors[i], threshold, clusters);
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

MergeResult merge_colors_lab(RgbaImage& image, float threshold, ClusterSearch search) {
  std::uint8_t* px = image.pixels.data();
  const std::size_t bytes = image.pixels.size();
  ColorTally tally;
  for (std::size_t i = 0; i < bytes; i += 4)
    if (px[i + 3] != 0) tally.add(pack_rgb(px + i));
  if (tally.size() == 0) return {};

  // Most frequent first; the stable sort keeps equal counts in first-seen order.
  const auto& entries = tally.entries();
  std::vector<std::uint32_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
    return entries[x].count > entries[y].count;
  });
  std::vector<Lab> labs(order.size());
  std::vector<std::uint32_t> counts(order.size());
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
  // The new colour of each tally entry, then one lookup per visible pixel.
  std::vector<Rgb> mapped(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) mapped[order[i]] = cluster_rgb[clusters.cluster_of[i]];
  for (std::size_t i = 0; i < bytes; i += 4) {
    if (px[i + 3] == 0) continue;
    const Rgb& c = mapped[tally.index_of(pack_rgb(px + i))];
    px[i] = c[0];
    px[i + 1] = c[1];
    px[i + 2] = c[2];
  }
  return {tally.size(), distinct_after.size(), clusters.centres.size()};
}

}  // namespace quarvel
