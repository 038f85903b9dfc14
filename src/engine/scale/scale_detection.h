// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Scale detection: the scale, grid flag, confidence and native-size estimate that
// the editor shows when it opens an image.
#include "engine/parallel/parallel_for.h"
#include "engine/results.h"
#include "engine/image/rgba_image.h"
#include "engine/scale/scale_search.h"
#include "engine/scale/search_memo.h"

namespace quarvel {

// Everything after the decode: trim, grid test, scale search, confidence. The
// sizes refer to the image as given, before trimming; the trimmed rectangle is
// searched in place, without a copy, through `memo` when one is given.
ScaleDetectionResult detect_scale(ImageView image, Execution execution = Execution::Parallel,
                                  ScaleSearchMemo* memo = nullptr);

}  // namespace quarvel
