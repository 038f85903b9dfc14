// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Scale detection: the scale, grid flag, confidence and native-size estimate that
// the editor shows when it opens an image.
#include "engine/parallel/parallel_for.h"
#include "engine/results.h"
#include "engine/image/rgba_image.h"
#include "engine/scale/scale_search.h"

namespace quarvel {

// 1 for an exact grid. Otherwise, from the candidates, the larger of the spectral
// margin (how far the chosen scale's spectral value leads all others) and the
// uniformity margin (how much flatter its blocks are than the median of the
// others), each in [0, 1].
float scale_confidence(const ScaleSearch& search);
// Whether a detection counts as upscaled pixel art: confidence strictly above 0.1.
inline bool judged_upscaled(float confidence) { return confidence > 0.1f; }

// Everything after the decode: trim, grid test, scale search, confidence. The
// sizes refer to the image as given, before trimming; the trimmed rectangle is
// searched in place, without a copy.
ScaleDetectionResult detect_scale(ImageView image, Execution execution = Execution::Parallel);

}  // namespace quarvel
