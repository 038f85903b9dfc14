// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bringing upscaled pixel art back to native resolution: trimming to the visible
// pixels, sampling the detected cells, nearest-neighbour resizing and canvas padding.
#include <cstdint>
#include <optional>

#include "base/app_error.h"
#include "engine/parallel/parallel_for.h"
#include "engine/results.h"
#include "engine/image/rgba_image.h"
#include "engine/settings.h"

namespace quarvel {

struct ScaleSearch;
class ScaleSearchMemo;

// Bounding box of the pixels whose alpha is not 0, corners included.
struct PixelBounds {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t right = 0;   // inclusive
  std::uint32_t bottom = 0;  // inclusive
  std::uint32_t width() const { return right - left + 1; }
  std::uint32_t height() const { return bottom - top + 1; }
  bool operator==(const PixelBounds&) const = default;
};
// None when no pixel is visible.
std::optional<PixelBounds> visible_bounds(ImageView image);

// The image cropped to its visible bounding box (transparent pixels inside it keep
// their colour); a 1 × 1 transparent black image when nothing is visible.
RgbaImage trim_to_visible(const RgbaImage& image);
// The same, reusing the buffer when every side already touches a visible pixel.
RgbaImage trim_to_visible(RgbaImage&& image);

// Nearest-neighbour resize to exactly the target size; an unchanged copy when a
// target is 0 or both targets are at least the image's sides.
RgbaImage resize_nearest(const RgbaImage& image, std::uint32_t target_width, std::uint32_t target_height);

// InvalidParameter when resize_nearest would build an image beyond kMaxImageBytes.
// Bodies check this before resizing to sizes that come from a request.
Status check_resize_target(const RgbaImage& image, std::uint32_t target_width, std::uint32_t target_height);

// The image back at its native resolution: one pixel per cell of the grid that
// `search` found on the rectangle `searched` of it (the whole image when not given),
// laid over the whole image by cell_grid_of and sampled by sample_cells. An exact
// upscale comes back pixel for pixel; an unchanged copy when no cell fits. Every
// path that brings an image back to native goes through here.
RgbaImage restore_native(const RgbaImage& image, const ScaleSearch& search,
                         const std::optional<PixelBounds>& searched = std::nullopt,
                         Execution execution = Execution::Parallel);

// The downscale to target sizes. Targets that are the size the analysis suggests
// for an image it judges upscaled (the number of cells on each axis of the grid
// found on its visible part) restore the image through those cells, then trim it
// when asked: a clean upscale comes back whole whatever its margins. Other targets
// resize the whole image with resize_nearest, then trim_to_visible when asked, which
// keeps every sprite's proportions. The search goes through `memo` when one is given.
RgbaImage downscale_preview(RgbaImage image, std::uint32_t target_width, std::uint32_t target_height, bool auto_trim,
                            Execution execution = Execution::Parallel, ScaleSearchMemo* memo = nullptr);

// The image centred on a transparent canvas whose sides are rounded up to multiples
// of `multiple`; unchanged (transparent colours kept) when no side grows.
// InvalidParameter for a multiple of 0 or a canvas beyond kMaxImageBytes.
Result<RgbaImage> pad_to_multiple(RgbaImage image, std::uint32_t multiple);

// InvalidParameter when padding is asked with a multiple of 0.
Status check_canvas_multiple(const DownscalerSettings& settings);

// What the stand-alone downscale does after loading: optional trim, grid test, scale
// search (through `memo` when one is given), restore_native for scales above 1,
// optional padding.
struct Downscaled {
  RgbaImage image;
  DownscaleResult result;
};
Result<Downscaled> downscale_image(RgbaImage image, const DownscalerSettings& settings,
                                   ScaleSearchMemo* memo = nullptr);

}  // namespace quarvel
