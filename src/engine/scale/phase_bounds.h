// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bounds on block_uniformity for every candidate scale and every phase, from exact
// integer totals of the blocks, so that the scale search measures the pixels only of
// the phases that can still be the least. Internal to the engine.
//
// A block of k opaque pixels with channel sums S_c and Σ of squared channels S2 has
// Q = S2 − Σ_c S_c² / k, its exact sum of squared deviations from the exact means.
// block_uniformity computes, in single precision, the mean over n measured blocks
// of spread / 3k, where spread sums (v − m_c)² with m_c = fl(S_c / k). Since the
// deviations from the exact means sum to 0, Σ (v − m_c)² = Q + k Σ_c (S_c/k − m_c)²,
// which lies in [Q, Q + 3·65025·k·u²] for u = 2⁻²⁴. Each term of the spread carries
// at most five roundings, its sum at most k − 1, the division by 3k one, the sum of
// the n block values n − 1 and the final division one; all terms are non-negative,
// so with K = k + n + 5 the single-precision result lies within a factor (1 ± u)^K of
// E = (1/n) Σ Q / 3k, up to the mean-rounding excess of at most 65025·u². E is
// accumulated in double precision from each block's exact integer k·Q divided by
// 3k², a relative error of a few n·2⁻⁵³, far below the margin allowed for it.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/parallel/parallel_for.h"
#include "engine/image/rgba_image.h"
#include "engine/scale/row_runs.h"

namespace quarvel {

// What the block totals of one scale and phase prove about its block_uniformity.
struct UniformityBound {
  double lower;
  double upper;
  // Known without reading the pixels: kNoBlocks when no block counts, 0 when every
  // block that counts is flat.
  std::optional<float> exact;
};

class PhaseBounds {
 public:
  // Totals for every scale from kMinCandidateScale to kMaxCandidateScale and every
  // phase below it, in one pass over the image's central region; `runs` are the
  // image's row_runs.
  static PhaseBounds measure(ImageView image, const RowRuns& runs, Execution execution);

  UniformityBound bound(std::uint32_t scale, std::uint32_t phase_x, std::uint32_t phase_y) const;
  // The largest scale with a block to measure (0 when none has): every phase of a
  // larger one is kNoBlocks.
  std::uint32_t largest_scale() const { return largest_scale_; }

  // Per scale and phase up to the largest scale with blocks, one slot each (and a
  // few spare at the end, which vector lanes past the last phase add zeros to): the
  // blocks that count (two or more opaque pixels) and the sum of their Q / 3k.
  struct Totals {
    std::vector<std::uint32_t> measured;
    std::vector<double> sum;
    void clear(std::size_t slots);
    void add(const Totals& other);
  };

 private:
  Totals totals_;
  std::uint32_t largest_scale_ = 0;  // the largest with a block to measure
  bool swept_ = true;                // false: no totals, every bound open
};

}  // namespace quarvel
