// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether an image is cells on a grid or native pixels, decided once from all the
// evidence. Repeating content (a sheet's frames, a tile set, a dither) shares a
// period with an upscale; what it lacks is cells that are flat inside. So besides
// how regular the edges are (the whole-number lines' fit, the real period's
// spectra), the cells the search placed are tested directly: an upscale's cells
// hold one colour up to noise, blur and codec, while native art changes colour
// inside any cell a grid could draw as often as across its borders. Internal to
// the engine.
#include <cstdint>

#include "engine/image/rgba_image.h"
#include "engine/scale/cell_grid.h"

namespace quarvel {

// How the readings inside the cells compare with those across their borders, both
// beyond the image's own noise level. On each axis, along a sample of lines across
// it, each cell past the axis's start gives a reading at its centre and one at its
// first border (see CellModel); a reading counts for how far it rises above the
// noise level, twice the median of the readings that should be flat plus a level
// or two of rounding. `inside` and `across` are the sums over both axes.
struct CellSteps {
  double inside = 0;
  double across = 0;
  // inside / across: about 0 for an upscale's flat cells, about 1 for native art
  // (its details fall inside and across alike); 1 when nothing steps across a
  // border beyond the noise, since then no grid shows at all.
  double ratio() const { return across > 0 ? inside / across : 1.0; }
  bool operator==(const CellSteps&) const = default;
};
// How an upscale's cells look. Sharp cells are one colour: the step between the
// two pixels either side of a cell's middle (the largest channel difference, alpha
// included, fully transparent pixels all one colour) reads inside, the step across
// its border across. Smooth cells (bilinear and bicubic) run straight across their
// borders and bend at their centres, where the art was sampled: the bend of three
// pixels (the largest channel second difference) around the border reads inside,
// around the middle across.
enum class CellModel : std::uint8_t { Sharp, Smooth };
CellSteps cell_steps(ImageView image, const CellGrid& grid, CellModel model);
// The steps of the model that finds the cells flatter (the lower ratio).
CellSteps flattest_cell_steps(ImageView image, const CellGrid& grid);

// The rule that decided a judgement, in the order judge_grid tries them.
enum class GridRule : std::uint8_t {
  ExactGrid,     // every cell is one colour: certain
  NoRegularity,  // neither the lines nor the period stand above chance
  CellsNotFlat,  // the edges are regular but the cells change colour inside as often as across
  FlatCells,     // regular edges and flat cells: the regularity is the confidence
};

// What the search gathered about its grid.
struct GridEvidence {
  bool exact = false;
  float regularity = 0;  // the surer of the lines' fit and the period's confidence, 0 to 1
  CellSteps steps;
};

struct GridJudgement {
  GridRule rule = GridRule::NoRegularity;
  float confidence = 0;  // 0 to 1; above kUpscaledConfidence the image counts as upscaled
  bool operator==(const GridJudgement&) const = default;
};

// Cells whose inside readings reach this share of those across their borders are
// not an upscale's: an upscale's own cells stay near 0 (below 0.4 blurred, noisy or
// compressed), native art lies near 1 wherever a grid is laid, and no lower than
// about 0.6 where the borders were moved onto its edges.
inline constexpr double kNotFlatRatio = 0.5;

// The one decision: the rules of GridRule, first that applies.
GridJudgement judge_grid(const GridEvidence& evidence);

}  // namespace quarvel
