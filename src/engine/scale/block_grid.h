// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which blocks block_uniformity measures for one scale and phase: the whole blocks
// of the central region (a sixth of each side left out), every stride-th column
// and row of them. Shared by the exact measure and by its bounds. Internal to the engine.
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quarvel {

// The central region of an image, in image coordinates.
struct CentralRegion {
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
};
inline CentralRegion central_region(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t mx = width / 6, my = height / 6;
  return {mx, my, width - 2 * mx, height - 2 * my};
}

// Whole blocks of `scale` that fit in `length` after `phase`.
inline std::uint32_t whole_blocks(std::uint32_t length, std::uint32_t phase, std::uint32_t scale) {
  return length > phase ? (length - phase) / scale : 0;
}

// ⌈√(columns · rows / 400)⌉, at least 1: the product as unsigned 32-bit, the rest in float.
inline std::uint32_t sampling_stride(std::uint32_t columns, std::uint32_t rows) {
  const std::uint32_t blocks = columns * rows;
  return std::max(1u, static_cast<std::uint32_t>(std::ceil(std::sqrt(static_cast<float>(blocks) / 400.0f))));
}

// Block (c, t) has its top-left pixel at (left + scale·c, top + scale·t) in the image;
// those with c and t multiples of `stride` are measured.
struct BlockGrid {
  std::uint32_t left = 0, top = 0;
  std::uint32_t scale = 1;
  std::uint32_t columns = 0, rows = 0;
  std::uint32_t stride = 1;
  bool measurable() const { return columns >= 2 && rows >= 2; }
};

// Phases are taken modulo the scale.
inline BlockGrid block_grid(std::uint32_t width, std::uint32_t height, std::uint32_t scale, std::uint32_t phase_x,
                            std::uint32_t phase_y) {
  const CentralRegion region = central_region(width, height);
  const std::uint32_t px = phase_x % scale, py = phase_y % scale;
  BlockGrid grid{region.left + px,
                 region.top + py,
                 scale,
                 whole_blocks(region.width, px, scale),
                 whole_blocks(region.height, py, scale),
                 1};
  if (grid.measurable()) grid.stride = sampling_stride(grid.columns, grid.rows);
  return grid;
}

}  // namespace quarvel
