// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the cells of upscaled pixel art lie. Cells are seldom a whole number of
// screen pixels, and their borders wander by a pixel, so a grid is kept as the list
// of its borders on each axis rather than as one scale and offset.
#include <cstdint>
#include <vector>

#include "engine/image/rgba_image.h"
#include "engine/parallel/parallel_for.h"

namespace quarvel {

struct ScaleSearch;
struct PixelBounds;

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

// Whether a cut cell of `width` pixels at an edge of an axis counts: when at least
// half a cell of `period` wide. A measured period is off by a few hundredths, so a
// cut cell of exactly half a cell (9 pixels of an 18.04 estimate of 18) is given a
// quarter pixel; on whole periods that changes nothing, widths being whole.
inline bool counts_as_edge_cell(double width, double period) { return width >= 0.5 * period - 0.25; }

// The grid over the whole image `whole` of a search run on its rectangle
// `searched_rect`: the search's cells (or, while it placed none, the uniform grid of
// its scale at grid_offsets) moved into the whole image's coordinates and continued
// over the rest of it with their mean period. A cut cell at an edge of the image
// counts when it is at least half a period wide; a thinner sliver is left out.
// The number of cells on each axis is the native size of the image.
CellGrid cell_grid_of(const ScaleSearch& search, ImageView whole, const PixelBounds& searched_rect);

// One pixel per cell. A noisy cell gives each channel's median (alpha included) over
// its central part, a quarter of the cell left out at each side and at least its
// border pixels once it is 3 pixels wide, so noise, a stray pixel and soft edges do
// not reach the result; where a soft edge has pulled that median towards the
// neighbours by more than the cell's noise explains, the median of the cell's core
// (about a fifth of it around the centre) is taken instead. A cell without noise
// gives the value at its very centre, carried out along the slopes of a smooth
// upscale and proof against one stray pixel. In a noisy image whose luma changes in
// one step at the cell borders (no blur), a cell gives the median over all of it.
// Then, in an image without noise where the art's flat patches show a
// palette, the blur between neighbouring cells that brings the other cells closest
// to it is undone; in one whose luma changes in one step and chroma does not (the
// half-resolution chroma of JPEG and lossy WebP), the cells' chroma is fitted to
// that codec's model of the image and a colour the palette explains closely is
// moved onto it. A cell of one colour gives exactly that colour.
// The borders must lie within the image. An empty grid gives an empty image.
RgbaImage sample_cells(ImageView image, const CellGrid& grid, Execution execution = Execution::Parallel);

}  // namespace quarvel
