// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The alpha cut-offs: nearly clear pixels become clear, nearly opaque ones opaque.
#include "engine/image/rgba_image.h"
#include "engine/settings.h"

namespace quarvel {

// Alpha below low_cutoff becomes 0; otherwise alpha in [high_min, high_max] becomes
// 255; any other alpha stays. RGB is never touched.
void apply_alpha_cutoffs(RgbaImage& image, const AlphaSettings& settings);

}  // namespace quarvel
