// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The stand-alone processing step: alpha cut-offs, then optionally the colour
// merge and an outline, from one flat settings record.
#include "engine/image/rgba_image.h"
#include "engine/results.h"
#include "engine/settings.h"

namespace quarvel {

// Processes `image` in place. The merge counts are 0 when the merge is off.
ProcessResult process_image(RgbaImage& image, const ProcessorSettings& settings);

}  // namespace quarvel
