// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The exact block grid of a clean upscale: when every art pixel is a block of one
// colour, the grid can be read off the pixels and the native art recovered
// losslessly, with no spectral evidence needed. Internal to the engine.
#include <cstdint>
#include <optional>

#include "engine/image/rgba_image.h"
#include "engine/scale/row_runs.h"

namespace quarvel {

struct ExactGrid {
  std::uint32_t scale = 0;
  // Where the grid lines fall, counted from the image's edge (0 to scale − 1).
  std::uint32_t offset_x = 0;
  std::uint32_t offset_y = 0;
  bool operator==(const ExactGrid&) const = default;
};

// Neighbours differ where their bytes differ, all pixels of alpha 0 counting as one
// colour. g is the greatest common divisor of the gaps between consecutive x at which
// some row changes from x − 1 to x, and between consecutive y at which some column
// changes from y − 1 to y, both axes together. The grid exists when g is at least
// kMinCandidateScale (an image with no gap has none), above kMaxCandidateScale too;
// its scale is g, or when g's blocks do not tile the image from its corner (offsets
// 0, both sides multiples), the largest divisor of g from kMinCandidateScale whose
// blocks do; its offsets are the change positions modulo the scale (0 on an axis
// without changes). Each run of identical rows is read once;
// the scan stops as soon as g falls below the smallest scale.
std::optional<ExactGrid> exact_grid(ImageView image, const RowRuns& runs);

}  // namespace quarvel
