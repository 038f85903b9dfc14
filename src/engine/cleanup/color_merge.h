// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Merging near colours in CIE Lab: distinct colours, most frequent first, join the
// first-created cluster whose moving centre lies within the threshold.
#include <cstdint>
#include <span>
#include <vector>

#include "engine/cleanup/lab_color.h"
#include "engine/results.h"
#include "engine/image/rgba_image.h"

namespace quarvel {

// How a colour finds its cluster. Both give identical clusters: Direct compares it
// with every cluster in creation order; Indexed looks only at clusters whose centre
// lies in the neighbouring cells of a uniform grid over Lab and takes the
// first-created one within the threshold.
enum class ClusterSearch { Direct, Indexed };

struct ColorClusters {
  std::vector<std::uint32_t> cluster_of;  // per input colour, the index of its cluster
  std::vector<Lab> centres;               // final centre of each cluster, in creation order
};

// Clusters colours given in merge order with their pixel counts. A colour joins
// the first cluster whose centre is at most `threshold` away (a NaN or negative
// threshold joins nothing); joining moves the centre to the count-weighted mean.
ColorClusters cluster_colors(std::span<const Lab> colors, std::span<const std::uint32_t> counts, float threshold,
                             ClusterSearch search = ClusterSearch::Indexed);

// Merges the visible pixels' colours in place (alpha untouched and not part of a
// colour) and reports the distinct colours before, after and the clusters made.
MergeResult merge_colors_lab(RgbaImage& image, float threshold, ClusterSearch search = ClusterSearch::Indexed);

}  // namespace quarvel
