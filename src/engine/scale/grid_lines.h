// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether the edges of an image gather on the lines of a block grid. In an upscale,
// however softened or compressed, every colour change between art pixels lies on a
// grid line, so the luma-gradient profiles carry their mass there and little between;
// in native art no grid gathers them. Internal to the engine.
#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "engine/scale/image_profiles.h"
#include "engine/scale/scale_search.h"

namespace quarvel {

// One GridFit per scale from kMinCandidateScale to kMaxCandidateScale, in ascending
// order, from the column and row profiles of gradient_profiles. On each axis, with
// the profile's entry x at line position x + 1: the lines of a scale s lie at the
// offset whose positions hold the most gradient on average (the first on ties); with
// `on` that mean and `off` the mean of all other positions, the concentration is
// (on − off) / (on + (s − 1)·off), the share of the gradient on the lines beyond
// their share of positions, relative to all of it (0 when on ≤ off, 1 when nothing
// lies off the lines). The axes show the grid only when both are at least 20 pixels
// long, or when one is shorter and the other holds 24 blocks; and an axis shows it
// only when it holds two blocks and when, for every prime p dividing s with
// s / p ≥ 2, the lines of s / p through the same offset that are not lines of s hold
// at most a quarter of the lines' excess over the positions off both: a scale whose
// every other (or third) line carries edges too is a multiple of the grid, not the
// grid.
// Sums are in double precision in increasing position; the fit is narrowed to float.
std::vector<GridFit> grid_fits(const GradientProfiles& gradient);

// The fit that native art reaches where its edges happen to fall on some grid.
inline constexpr float kChanceFit = 0.1f;

// The confidence that a fit gives: how far it rises above kChanceFit, as a share of
// the way from there to 1; 0 at or below it.
inline float fit_confidence(float fit) { return std::max(0.0f, (fit - kChanceFit) / (1.0f - kChanceFit)); }

// The JPEG codec lays its own grid of 8 × 8 blocks from the image's corner, whose
// block edges gather gradient on its lines as an upscale's do. Where both profiles
// show that comb (the lines of 8 at offset 0 are its strongest, and the lines halfway
// between them hold less than half their excess), the fit of a scale dividing 8 at
// offsets 0, 0 whose confidence is above kUpscaledConfidence counts only if the blocks
// of that grid vary at most half as much (block_uniformity) as blocks shifted by half
// a block on both axes, as an upscale's flat blocks do; otherwise it becomes 0.
void discount_codec_grid(ImageView image, const GradientProfiles& gradient, std::span<GridFit> fits);

// Whether the blocks of k × k pixels whose grid starts at the image's corner vary
// at most half as much (block_uniformity) as blocks shifted by half a block on both
// axes, as the flat cells of an upscale do and the codec's own blocks do not.
bool flat_on_corner_grid(ImageView image, std::uint32_t k);

// The grid the fits prove: among the scales whose confidence is above
// kUpscaledConfidence and whose fit is at least half the best fit, the largest that
// every one of them fitting better divides (the grid's divisors fit about as well
// as the grid, its multiples and unrelated scales worse); none when no confidence is
// above it.
std::optional<GridFit> proven_grid(std::span<const GridFit> fits);

}  // namespace quarvel
