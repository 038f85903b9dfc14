// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Flat background colours: detection from the outermost ring of pixels, and
// removal of that colour everywhere plus a one-pixel fringe of near-background.
#include "engine/results.h"
#include "engine/image/rgba_image.h"
#include "engine/settings.h"

namespace quarvel {

// The most frequent RGB among the visible border pixels is the background when at
// least half of those pixels lie within RGB distance 15 of it.
BackgroundDetectionResult detect_background(const RgbaImage& image);

// When a background is detected, clears (alpha 0, RGB kept) every visible pixel
// within `tolerance` of it, then clears the visible pixels within distance 20 of
// it that have a clear four-neighbour inside the image.
void remove_background(RgbaImage& image, const BackgroundSettings& settings);

}  // namespace quarvel
