// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the cells of upscaled pixel art lie. Cells are seldom a whole number of
// screen pixels, and their borders wander by a pixel, so a grid is kept as the list
// of its borders on each axis rather than as one scale and offset.
#include <cstdint>
#include <vector>

namespace quarvel {

// The borders of the cells on each axis, ascending, in pixels of the image the grid
// was found in. A border at b separates pixel b − 1 from pixel b; cell i spans
// [borders[i], borders[i + 1]). Empty when no grid was placed.
struct CellGrid {
  std::vector<std::uint32_t> columns;  // borders along x: one more than the cells across
  std::vector<std::uint32_t> rows;     // borders along y: one more than the cells down
  std::uint32_t cells_across() const { return columns.size() < 2 ? 0 : static_cast<std::uint32_t>(columns.size() - 1); }
  std::uint32_t cells_down() const { return rows.size() < 2 ? 0 : static_cast<std::uint32_t>(rows.size() - 1); }
  bool empty() const { return cells_across() == 0 || cells_down() == 0; }
  bool operator==(const CellGrid&) const = default;
};

}  // namespace quarvel
