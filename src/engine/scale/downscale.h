// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bringing upscaled pixel art back to native resolution: trimming to the visible
// pixels, sampling block centres, nearest-neighbour resizing and canvas padding.
#include <cstdint>
#include <optional>

#include "base/app_error.h"
#include "engine/parallel/parallel_for.h"
#include "engine/results.h"
#include "engine/image/rgba_image.h"
#include "engine/settings.h"

namespace quarvel {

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

// One pixel from the centre of every whole block of `scale` (≥ 1) whose grid starts
// at (phase_x, phase_y) from the image's edge; an unchanged copy when not even one
// whole block fits. After a scale search pass grid_offsets, not the raw phases.
RgbaImage sample_block_centers(const RgbaImage& image, std::uint32_t scale, std::uint32_t phase_x,
                               std::uint32_t phase_y);

// Nearest-neighbour resize to exactly the target size; an unchanged copy when a
// target is 0 or both targets are at least the image's sides.
RgbaImage resize_nearest(const RgbaImage& image, std::uint32_t target_width, std::uint32_t target_height);

// InvalidParameter when resize_nearest would build an image beyond kMaxImageBytes.
// Bodies check this before resizing to sizes that come from a request.
Status check_resize_target(const RgbaImage& image, std::uint32_t target_width, std::uint32_t target_height);

// The downscale to target sizes. Targets that are the size the analysis suggests
// (each side of the image divided by the scale that detection finds, rounded down)
// sample that scale's grid at its block centres, trimmed first when asked, as the
// batch does: a clean upscale comes back whole whatever its margins. Other targets
// resize the whole image with resize_nearest, then trim_to_visible when asked, which
// keeps every sprite's proportions.
RgbaImage downscale_preview(RgbaImage image, std::uint32_t target_width, std::uint32_t target_height,
                            bool auto_trim, Execution execution = Execution::Parallel);

// The image centred on a transparent canvas whose sides are rounded up to multiples
// of `multiple`; unchanged (transparent colours kept) when no side grows.
// InvalidParameter for a multiple of 0 or a canvas beyond kMaxImageBytes.
Result<RgbaImage> pad_to_multiple(RgbaImage image, std::uint32_t multiple);

// InvalidParameter when padding is asked with a multiple of 0.
Status check_canvas_multiple(const DownscalerSettings& settings);

// What the stand-alone downscale does after loading: optional trim, grid test, scale
// search, block sampling for scales above 1, optional padding.
struct Downscaled {
  RgbaImage image;
  DownscaleResult result;
};
Result<Downscaled> downscale_image(RgbaImage image, const DownscalerSettings& settings);

}  // namespace quarvel
