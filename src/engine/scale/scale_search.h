// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The scale search: how many screen pixels make one art pixel (3 to 20), where the
// block grid lies, and how sure that is. A clean upscale proves its grid from the
// pixels; any other image is searched from edge-profile spectra and block flatness,
// and judged by how its edges gather on the grid lines.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "engine/scale/cell_grid.h"
#include "engine/scale/image_profiles.h"
#include "engine/parallel/parallel_for.h"
#include "engine/image/rgba_image.h"

namespace quarvel {

// The uniformity of a scale and phase at which no block could be measured.
inline constexpr float kNoBlocks = std::numeric_limits<float>::max();
inline constexpr std::uint32_t kMinCandidateScale = 3;
inline constexpr std::uint32_t kMaxCandidateScale = 20;
// The scale reported when no candidate shows any spectral evidence.
inline constexpr std::uint32_t kFallbackScale = 8;

struct ScaleCandidate {
  std::uint32_t scale = 0;
  // Best grid offsets, counted from the corner of the central region that
  // block_uniformity measures (⌊width/6⌋, ⌊height/6⌋), not from the image's edge.
  std::uint32_t phase_x = 0;
  std::uint32_t phase_y = 0;
  float uniformity = kNoBlocks;  // lower is flatter
  float spectral = 0;            // harmonic score times the autocorrelation boost
  bool operator==(const ScaleCandidate&) const = default;
};

// How one scale's grid lines hold the edges of the image (see grid_fits).
struct GridFit {
  std::uint32_t scale = 0;
  // Where the lines fall on each axis, counted from the image's edge: a line at
  // position b separates pixel b − 1 from pixel b, and pixel b starts a block.
  std::uint32_t offset_x = 0;
  std::uint32_t offset_y = 0;
  // The weaker axis's concentration of the gradient on the lines, 0 to 1; 0 when
  // either axis cannot show the grid, when the lines are a multiple of the grid's,
  // or when they are the JPEG codec's own without the flat blocks of an upscale.
  float fit = 0;
  bool operator==(const GridFit&) const = default;
};

// A confidence above this counts as upscaled pixel art.
inline constexpr float kUpscaledConfidence = 0.1f;

// Whether a confidence counts as upscaled pixel art: strictly above 0.1 (find_scale
// says what the confidence measures).
inline bool judged_upscaled(float confidence) { return confidence > kUpscaledConfidence; }

// What find_scale returns: the chosen scale and phases (margin-relative, like the
// candidates'), all 18 candidates of the spectral search and the 18 grid fits,
// scales 3 to 20 in ascending order, and the confidence.
struct ScaleSearch {
  std::uint32_t scale = kFallbackScale;
  std::uint32_t phase_x = 0;
  std::uint32_t phase_y = 0;
  std::vector<ScaleCandidate> candidates;  // empty for an exact grid
  std::vector<GridFit> fits;               // empty for an exact grid and for the spectral search alone
  // 1 for an exact grid, else the fit of the chosen scale (or the period's
  // confidence), 0 where the cells are not flat (judge_grid).
  float confidence = 0;
  // Every block of the grid is one colour (see find_scale): the scale is certain and
  // no candidate was scored.
  bool exact = false;
  // The cells placed on the searched image, borders where its edges put them; empty
  // when the search gave only the scale and phases above.
  CellGrid cells;
  bool operator==(const ScaleSearch&) const = default;
};

// Mean of S near the first six harmonics n·F/h, weighted 1/F; 0 when the spectrum
// is empty. `length` is the profile length n that the spectrum came from; only
// the bins below n / 2 are read.
float harmonic_score(std::span<const float> spectrum, std::size_t length, std::uint32_t scale);

// Mean per-block colour variance over a sample of at most about 400 whole blocks of
// the central region (a sixth of each side left out); kNoBlocks when none counts.
float block_uniformity(ImageView image, std::uint32_t scale, std::uint32_t phase_x, std::uint32_t phase_y);

struct ScalePeak {
  std::size_t position;  // index in the candidate list
  ScaleCandidate candidate;
};

// The candidates whose combined score is at least `threshold`, in list order.
std::vector<ScalePeak> select_peaks(std::span<const ScaleCandidate> candidates, std::span<const float> combined,
                                    float threshold);

// Picks the scale among the candidates (scale 8 at phase 0, 0 without spectral
// evidence) and returns it with its phases and the candidates.
ScaleSearch choose_scale(std::vector<ScaleCandidate> candidates);

// The spectral search alone: candidates from edge-profile spectra and block
// flatness, then choose_scale among them, without fits or confidence. Parallel and
// Sequential give bit-identical results: the candidates and their phase
// evaluations are independent and are reduced in the order the sequential search
// visits them.
ScaleSearch spectral_scale_search(ImageView image, Execution execution = Execution::Parallel);

// The whole search. An exact upscale, whose every block of some grid with a block
// size in 3 … 20 is one colour (pixels of alpha 0 all counting as one), gets the
// largest such size and the phases of its grid, marked exact, with confidence 1.
// Any other image gets the spectral search and the grid fits of its luma-gradient
// profiles: where the fits prove a grid (proven_grid above kUpscaledConfidence),
// its scale and the phases of its lines are chosen with its fit as the confidence;
// otherwise the spectral search's choice stays, with its own fit as the confidence.
// Then judge_grid (grid_judgement.h) tests the cells placed: where they are not
// flat the confidence is 0, unless the period's own cells are, which are then taken.
ScaleSearch find_scale(ImageView image, Execution execution = Execution::Parallel);

// The whole-number grid of the search's scale and phases (grid_offsets), as cells
// covering the image: a cut edge cell counts when at least half a cell wide.
CellGrid uniform_cells(ImageView image, const ScaleSearch& search);

// The last step of the search of an image without an exact grid, given the search
// so far and the image's luma-gradient profiles: a real-valued cell period that the
// spectra show above chance (find_cell_period) places the cells, its nearest whole
// number (at least 3) becomes the scale with the phases of its nearest whole grid,
// and its confidence the search's, or the whole-number lines' when higher at the
// same scale. Otherwise, or when the search's lines prove another whole scale and
// the period is whole, shown on one axis only or no surer than they, the search
// stays, with its uniform cells.
ScaleSearch with_cell_period(ImageView image, ScaleSearch search, const GradientProfiles& gradient);

// find_scale together with the grid test of the same image (what grid_period
// gives), from one pass over the pixels.
struct GridAndScale {
  bool grid_detected = false;
  ScaleSearch search;
};
GridAndScale find_grid_and_scale(ImageView image, Execution execution = Execution::Parallel);

// Grid offsets from the image's own edge, as the uniform cell grid is laid from them.
struct GridOffsets {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  bool operator==(const GridOffsets&) const = default;
};

// Converts the search's margin-relative phases into offsets from the edge of the
// image that was searched: ((⌊width/6⌋ + phase_x) mod scale, (⌊height/6⌋ + phase_y)
// mod scale). Every caller that samples block centres after a search uses this.
GridOffsets grid_offsets(ImageView searched, const ScaleSearch& search);

// A search of scale k whose grid lines lie at the given offsets from the edge of the
// searched image: its phases counted from the central region, as the candidates
// have them (grid_offsets turns them back). No cells, candidates or confidence.
ScaleSearch at_offsets(ImageView searched, std::uint32_t k, std::uint32_t offset_x, std::uint32_t offset_y);

}  // namespace quarvel
