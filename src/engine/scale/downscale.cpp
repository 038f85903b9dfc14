// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/downscale.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/image/image_io.h"
#include "engine/scale/cell_grid.h"
#include "engine/scale/scale_search.h"
#include "engine/scale/search_memo.h"

namespace quarvel {
namespace {

// Copies the rectangle of `width` × `height` pixels whose top-left is (left, top).
RgbaImage crop(const RgbaImage& image, std::uint32_t left, std::uint32_t top, std::uint32_t width,
               std::uint32_t height) {
  // Each output row is filled with one copy of width × 4 bytes from the source row at top + y,
  // starting at column left; the rectangle must lie inside the image.
  RgbaImage out(width, height);
  const std::size_t row_bytes = std::size_t{width} * 4;
  for (std::uint32_t y = 0; y < height; ++y) std::memcpy(out.at(0, y), image.at(left, top + y), row_bytes);
  return out;
}

// Source index of each output index: ⌊(i + 0.5) × ratio⌋ in float, at most size − 1.
std::vector<std::uint32_t> nearest_sources(std::uint32_t size, std::uint32_t target) {
  // The ratio is taken in float, so for size 10 and target 4 it is 2.5, and the indices 0 to 3 map
  // to ⌊1.25⌋ = 1, ⌊3.75⌋ = 3, ⌊6.25⌋ = 6 and ⌊8.75⌋ = 8.
  const float ratio = static_cast<float>(size) / static_cast<float>(target);
  std::vector<std::uint32_t> sources(target);
  for (std::uint32_t i = 0; i < target; ++i) {
    const float source = std::floor((static_cast<float>(i) + 0.5f) * ratio);
    // The clamp keeps a float product that rounds up to size from indexing past the last pixel.
    sources[i] = std::min(static_cast<std::uint32_t>(source), size - 1);
  }
  return sources;
}

bool resize_keeps_image(const RgbaImage& image, std::uint32_t target_width, std::uint32_t target_height) {
  // A target of 0 on either side keeps the image. So does a target that grows or keeps both sides.
  // A target that grows one side and shrinks the other is still resized.
  return target_width == 0 || target_height == 0 || (target_width >= image.width && target_height >= image.height);
}

// Whether the targets shrink both sides at least by half: only then can they be the
// size that the analysis suggests, cells being 3 pixels or more.
bool may_be_suggested(const RgbaImage& image, std::uint32_t target_width, std::uint32_t target_height) {
  // The doubling is done in 64 bits so that a target near 2^32 cannot wrap. For a 100 × 60 image,
  // 50 × 30 passes, while 51 × 30 does not.
  return target_width > 0 && target_height > 0 && std::uint64_t{target_width} * 2 <= image.width &&
         std::uint64_t{target_height} * 2 <= image.height;
}

std::uint64_t round_up(std::uint64_t value, std::uint64_t multiple) {
  // This is done in 64 bits, so 32-bit inputs cannot wrap. For example, value 10 and multiple 4
  // give 13 / 4 × 4 = 12, and value 12 stays 12.
  return (value + multiple - 1) / multiple * multiple;
}

constexpr const char* kZeroMultipleText = "canvas_multiple must be at least 1 when pad_canvas is set";

}  // namespace

Status check_canvas_multiple(const DownscalerSettings& settings) {
  if (settings.pad_canvas && settings.canvas_multiple == 0) return fail(AppError::invalid_parameter(kZeroMultipleText));
  return {};
}

std::optional<PixelBounds> visible_bounds(ImageView image) {
  const std::uint32_t w = image.width, h = image.height;
  // Only the alpha byte decides visibility, so a transparent pixel of any colour counts as empty.
  auto visible = [&](std::uint32_t x, std::uint32_t y) { return image.at(x, y)[3] != 0; };
  auto row_visible = [&](std::uint32_t y) {
    for (std::uint32_t x = 0; x < w; ++x)
      if (visible(x, y)) return true;
    return false;
  };
  // Rows from the top and from the bottom, then per row only the columns that could
  // still widen the box: an image that is opaque at its edges costs a few rows.
  std::uint32_t top = 0;
  while (top < h && !row_visible(top)) ++top;
  // Once a visible top row is found, the bottom scan below must stop at or above it, so it cannot
  // run past row 0.
  if (top == h) return std::nullopt;
  std::uint32_t bottom = h - 1;
  while (!row_visible(bottom)) --bottom;
  // left starts at the far right and right at the far left. Each row then only scans the columns
  // that could still move them, and both loops shrink as the box grows.
  std::uint32_t left = w - 1, right = 0;
  for (std::uint32_t y = top; y <= bottom; ++y) {
    for (std::uint32_t x = 0; x < left; ++x)
      if (visible(x, y)) {
        left = x;
        break;
      }
    for (std::uint32_t x = w - 1; x > right; --x)
      if (visible(x, y)) {
        right = x;
        break;
      }
  }
  // A row whose only visible pixel is at `left` also proves right ≥ left.
  right = std::max(right, left);
  return PixelBounds{left, top, right, bottom};
}

RgbaImage trim_to_visible(const RgbaImage& image) {
  const std::optional<PixelBounds> bounds = visible_bounds(image);
  // An image with no visible pixel still yields a valid image of 1 × 1.
  if (!bounds) return RgbaImage(1, 1);
  return crop(image, bounds->left, bounds->top, bounds->width(), bounds->height());
}

RgbaImage trim_to_visible(RgbaImage&& image) {
  const std::optional<PixelBounds> bounds = visible_bounds(image);
  if (!bounds) return RgbaImage(1, 1);
  // When the box is the whole image, the buffer is handed back instead of copied.
  if (bounds->width() == image.width && bounds->height() == image.height) return std::move(image);
  return crop(image, bounds->left, bounds->top, bounds->width(), bounds->height());
}

RgbaImage restore_native(const RgbaImage& image, const ScaleSearch& search, const std::optional<PixelBounds>& searched,
                         Execution execution) {
  // Without a searched rectangle, the whole image is the rectangle. That rectangle is only used
  // when both sides are non-zero, as the next line checks.
  const PixelBounds rect = searched.value_or(PixelBounds{0, 0, image.width - 1, image.height - 1});
  const CellGrid grid = image.width == 0 || image.height == 0 ? CellGrid{} : cell_grid_of(search, image, rect);
  // When no cell fits, the image comes back unchanged.
  if (grid.empty()) return image;
  return sample_cells(image, grid, execution);
}

RgbaImage resize_nearest(const RgbaImage& image, std::uint32_t target_width, std::uint32_t target_height) {
  if (resize_keeps_image(image, target_width, target_height)) return image;
  const std::vector<std::uint32_t> columns = nearest_sources(image.width, target_width);
  const std::vector<std::uint32_t> rows = nearest_sources(image.height, target_height);
  RgbaImage out(target_width, target_height);
  for (std::uint32_t i = 0; i < target_height; ++i) {
    // dst walks the output row 4 bytes at a time. Each pixel copies the source at the precomputed
    // column and row indices.
    std::uint8_t* dst = out.at(0, i);
    for (std::uint32_t j = 0; j < target_width; ++j, dst += 4) std::memcpy(dst, image.at(columns[j], rows[i]), 4);
  }
  return out;
}

Status check_resize_target(const RgbaImage& image, std::uint32_t target_width, std::uint32_t target_height) {
  // The check passes when resize_nearest would return the image as it is, or when the new size
  // fits the limit.
  if (resize_keeps_image(image, target_width, target_height) || image_fits_limit(target_width, target_height))
    return {};
  return fail(AppError::invalid_parameter(fmt::format("target size {}x{} exceeds the image size limit of {} bytes",
                                                      target_width, target_height, kMaxImageBytes)));
}

RgbaImage downscale_preview(RgbaImage image, std::uint32_t target_width, std::uint32_t target_height, bool auto_trim,
                            Execution execution, ScaleSearchMemo* memo) {
  // The costly grid search only runs for targets that could equal the suggested size. Fully
  // transparent images skip it too.
  if (may_be_suggested(image, target_width, target_height))
    if (const std::optional<PixelBounds> bounds = visible_bounds(image)) {
      // Detection searches the visible part; its cells are laid over the whole image.
      const ImageView visible = ImageView(image).crop(bounds->left, bounds->top, bounds->width(), bounds->height());
      const ScaleSearch search = find_grid_and_scale(visible, execution, memo).search;
      // Only a search judged upscaled may decide the result. Otherwise the plain resize below is
      // used.
      if (judged_upscaled(search.confidence)) {
        const CellGrid grid = cell_grid_of(search, image, *bounds);
        // The target must equal the cell counts on both axes exactly. Any other size falls through
        // to resize_nearest.
        if (grid.cells_across() == target_width && grid.cells_down() == target_height) {
          RgbaImage native = restore_native(image, search, *bounds, execution);
          return auto_trim ? trim_to_visible(std::move(native)) : native;
        }
      }
    }
  // Targets measured on the whole image by hand: it is resized whole, and trimming
  // afterwards keeps the ratio between source and target for every sprite.
  if (!resize_keeps_image(image, target_width, target_height))
    image = resize_nearest(image, target_width, target_height);
  return auto_trim ? trim_to_visible(std::move(image)) : std::move(image);
}

Result<RgbaImage> pad_to_multiple(RgbaImage image, std::uint32_t multiple) {
  if (multiple == 0) return fail(AppError::invalid_parameter(kZeroMultipleText));
  const std::uint64_t padded_w = round_up(image.width, multiple);
  const std::uint64_t padded_h = round_up(image.height, multiple);
  // When both sides are already multiples, the image is returned with no new canvas.
  if (padded_w == image.width && padded_h == image.height) return image;
  // The size is checked before the canvas is allocated, since the padded sides are 64-bit values
  // that may exceed the limit.
  if (!image_fits_limit(padded_w, padded_h))
    return fail(AppError::invalid_parameter(fmt::format("padded canvas {}x{} exceeds the image size limit of {} bytes",
                                                        padded_w, padded_h, kMaxImageBytes)));
  RgbaImage canvas(static_cast<std::uint32_t>(padded_w), static_cast<std::uint32_t>(padded_h));
  // The halves are floored, so an odd surplus puts its extra pixel on the right or bottom. For
  // example, width 9 with multiple 4 gives 12, with 1 column on the left and 2 on the right.
  overlay(canvas, image, static_cast<std::uint32_t>((padded_w - image.width) / 2),
          static_cast<std::uint32_t>((padded_h - image.height) / 2));
  return canvas;
}

Result<Downscaled> downscale_image(RgbaImage image, const DownscalerSettings& settings, ScaleSearchMemo* memo) {
  // A zero multiple with padding on is reported before any trimming or search work.
  QV_CHECK(check_canvas_multiple(settings));
  DownscaleResult result;
  // The size is recorded before trimming, so it reflects the loaded image.
  result.original_size = {image.width, image.height};
  if (settings.auto_trim) image = trim_to_visible(std::move(image));
  // The search always runs in parallel here, on the trimmed image when trimming was asked.
  const auto [grid, search] = find_grid_and_scale(image, Execution::Parallel, memo);
  result.grid_detected = grid;
  result.scale_factor = static_cast<float>(search.scale);
  // At scale 1 the image is already native and is kept as it is.
  if (search.scale > 1) image = restore_native(image, search);
  if (settings.pad_canvas) {
    QV_TRY(padded, pad_to_multiple(std::move(image), settings.canvas_multiple));
    image = std::move(padded);
  }
  // The final size is measured after restoring and padding.
  result.final_size = {image.width, image.height};
  return Downscaled{std::move(image), result};
}

}  // namespace quarvel
