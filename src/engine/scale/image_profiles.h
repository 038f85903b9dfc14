// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the scale detection reads from every pixel: luma, the luma-gradient
// profiles of the grid test and the edge profiles of the scale search. A caller
// that needs both kinds of profile gets them from one pass over the image.
// All arithmetic is single precision; integer counts are exact.
#include <cstdint>
#include <vector>

#include "engine/parallel/parallel_for.h"
#include "engine/image/rgba_image.h"
#include "engine/scale/row_runs.h"

namespace quarvel {

// One value per pixel, row-major: 0 for alpha 0, else ((0.299R + 0.587G) + 0.114B) / 255.
std::vector<float> luma_values(const RgbaImage& image, Execution execution = Execution::Parallel);

// Column and row profiles of absolute luma differences between neighbours; the
// last entry of each stays 0. Each entry sums over the other axis in increasing order.
struct GradientProfiles {
  std::vector<float> columns;  // length width
  std::vector<float> rows;     // length height
};
GradientProfiles gradient_profiles(ImageView image, Execution execution = Execution::Parallel);
// The same from the image's row_runs.
GradientProfiles gradient_profiles(ImageView image, const RowRuns& runs, Execution execution = Execution::Parallel);

// Fraction of opaque (alpha > 128) neighbour pairs whose largest channel difference
// is 3 or more, per column (pair x−1, x) and per row (pair y−1, y); entry 0 is 0.
struct EdgeProfiles {
  std::vector<float> columns;  // length width
  std::vector<float> rows;     // length height
};
// `runs` are the image's row_runs.
EdgeProfiles edge_profiles(ImageView image, const RowRuns& runs, Execution execution = Execution::Parallel);

struct ImageProfiles {
  GradientProfiles gradient;
  EdgeProfiles edges;
};
// Both kinds at once, each equal to what its own function gives; `runs` are the
// image's row_runs.
ImageProfiles image_profiles(ImageView image, const RowRuns& runs, Execution execution = Execution::Parallel);

}  // namespace quarvel
