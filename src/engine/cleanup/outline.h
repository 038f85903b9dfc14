// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One-colour outlines: detecting an existing one on a sprite's edge, and painting
// one over the sprite's outermost solid pixels (the sprite never grows).
#include <cstdint>
#include <span>
#include <vector>

#include "engine/results.h"
#include "engine/image/rgba_image.h"
#include "engine/settings.h"

namespace quarvel {

struct PixelPos {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  bool operator==(const PixelPos&) const = default;
};

// The neighbours of (x, y) that lie inside a width × height image.
std::vector<PixelPos> outline_neighbors(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                        Connectivity connectivity);

// Every pixel's alpha, one row of bytes per image row.
struct AlphaGrid {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> alpha;
  std::span<const std::uint8_t> row(std::uint32_t y) const { return {alpha.data() + std::size_t{y} * width, width}; }
};
AlphaGrid alpha_grid(const RgbaImage& image);

// Paints the outermost `thickness` layers of solid pixels (alpha above the
// cutoff) with `color`, judged on the alpha as it was before painting. The space
// beyond the image border is not clear. Stops as soon as a layer adds nothing.
void add_outline(RgbaImage& image, const OutlineSettings& settings);

// The most frequent RGBA among the edge pixels is an outline when at least 80 % of
// the edge pixels lie within Lab distance 5 of it.
OutlineDetectionResult detect_outline(const RgbaImage& image);

}  // namespace quarvel
