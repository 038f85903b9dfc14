// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The cell size of upscaled pixel art as a real number. Generated art and art
// resized by a factor that is not whole has cells of 7.5 or 10.7 pixels, whose
// borders fall a pixel early or late; folding the profiles modulo whole numbers
// spreads such a grid over every remainder. Here each profile's spectrum is read at
// the real frequencies 1/p and their harmonics, the period is the one whose
// fundamental and harmonics stand above the spectrum's noise floor, its borders lie
// at the phase of the fundamental, and each border is then moved to the strongest
// edge beside it. Internal to the engine.
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/image/rgba_image.h"
#include "engine/scale/cell_grid.h"
#include "engine/scale/image_profiles.h"

namespace quarvel {

// The periods searched, in pixels.
inline constexpr double kMinCellSize = 3.0;
inline constexpr double kMaxCellSize = 20.0;
// The smallest cell whose borders are moved onto their edges, and whose whole
// period the spectra tell from its divisors and multiples.
inline constexpr double kMinRefinedCell = 5.0;

// Whether a period `larger` is a whole multiple (2, 3, …) of `smaller`: more than
// 1.5 times it, and its ratio within 2 % of a whole number, as far as the measured
// period of a multiple strays where the borders of real-valued cells are rounded.
inline constexpr double kMultipleTolerance = 0.02;
inline bool is_whole_multiple(double larger, double smaller) {
  const double ratio = larger / smaller;
  return larger > 1.5 * smaller && std::abs(ratio - std::round(ratio)) <= kMultipleTolerance * ratio;
}

struct CellPeriod {
  double size = 0;  // cell size in pixels; 0 when no period was found
  // A border on each axis, as a line position (a line at b separates pixel b − 1
  // from pixel b), in [0, size).
  double offset_x = 0;
  double offset_y = 0;
  // How much of the gradient's energy (above the lowest frequencies that the
  // layout of sprites gives) the grid's harmonics hold beyond the share that as
  // many frequencies picked at random would hold, and beyond one standard deviation
  // of that share (large over few cells): 0 for none beyond chance, 1 when the grid
  // holds all of it; the weaker axis counts. 0 when no period was found.
  float confidence = 0;
  // The borders came from the curvature profiles (bilinear and bicubic upscales
  // have no edge at a border, but bend at every cell centre).
  bool from_curvature = false;
  // Only one axis was long enough to show it: the art's own stripes can show a
  // period on one axis alone.
  bool one_axis = false;
  bool operator==(const CellPeriod&) const = default;
};

// The column and row profiles of |L(x − 1) − 2·L(x) + L(x + 1)|, the luma's second
// difference along each axis (entry 0 and the last stay 0); each sums over a sample
// of at most about 2^18 pixels of the other axis, evenly spaced, in increasing order.
GradientProfiles curvature_profiles(ImageView image);

// The period of the luma-gradient profiles (gradient_profiles of the image), or of
// the image's curvature profiles when the gradient shows none above chance.
CellPeriod find_cell_period(ImageView image, const GradientProfiles& gradient);

// The borders of one axis of `length` pixels for cells of `size` with a border at
// `offset`: every predicted border, in sharp mode (a `profile` given, the gradient
// profile of that axis) and for cells of 5 pixels or more, moved to the strongest of
// the three line positions nearest to it; the edge cells are counted when at least half a cell wide, a thinner
// sliver is left out. Whole-number sizes with a whole offset give the exact grid.
std::vector<std::uint32_t> place_borders(std::uint32_t length, double size, double offset,
                                         std::span<const float> profile = {});

}  // namespace quarvel
