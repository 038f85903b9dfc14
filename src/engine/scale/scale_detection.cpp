// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/scale_detection.h"

#include "engine/scale/cell_grid.h"
#include "engine/scale/downscale.h"

namespace quarvel {

ScaleDetectionResult detect_scale(ImageView image, Execution execution, ScaleSearchMemo* memo) {
  ScaleDetectionResult result;
  result.dimensions = {image.width, image.height};
  // What trim_to_visible would give, as a view: the visible bounding box, or one
  // transparent pixel when nothing is visible.
  const RgbaImage nothing_visible(1, 1);
  const std::optional<PixelBounds> bounds = visible_bounds(image);
  const ImageView trimmed =
      bounds ? image.crop(bounds->left, bounds->top, bounds->width(), bounds->height()) : ImageView(nothing_visible);
  const auto [grid, search] = find_grid_and_scale(trimmed, execution, memo);
  result.grid_detected = grid;
  result.detected_scale = search.scale;
  result.confidence = search.confidence;
  result.is_ai_upscaled = judged_upscaled(result.confidence);
  // The cells found on the trimmed sprite, continued over the whole canvas as every
  // restore lays them: the native size is their count.
  if (bounds) {
    const CellGrid cells = cell_grid_of(search, image, *bounds);
    result.estimated_native_size = {cells.cells_across(), cells.cells_down()};
  } else {
    result.estimated_native_size = {result.dimensions[0] / search.scale, result.dimensions[1] / search.scale};
  }
  return result;
}

}  // namespace quarvel
