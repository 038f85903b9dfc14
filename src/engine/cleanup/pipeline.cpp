// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cleanup/pipeline.h"

#include "engine/cleanup/alpha.h"
#include "engine/cleanup/background.h"
#include "engine/cleanup/color_merge.h"
#include "engine/scale/downscale.h"
#include "engine/cleanup/outline.h"
#include "engine/scale/scale_search.h"
#include "engine/scale/search_memo.h"

namespace quarvel {
namespace {

Result<RgbaImage> downscale_step(RgbaImage image, const PreviewDownscaleSettings& settings, Execution execution,
                                 ScaleSearchMemo* memo) {
  // Only one target size being set falls through to the scale search.
  if (settings.target_width && settings.target_height) {
    QV_CHECK(check_resize_target(image, *settings.target_width, *settings.target_height));
    return downscale_preview(std::move(image), *settings.target_width, *settings.target_height, settings.auto_trim,
                             execution, memo);
  }
  if (settings.auto_trim) image = trim_to_visible(std::move(image));
  const ScaleSearch search = find_grid_and_scale(image, execution, memo).search;
  // A scale below 2 returns the image unchanged, apart from a trim when asked.
  if (search.scale < 2) return image;
  return restore_native(image, search, std::nullopt, execution);
}

}  // namespace

Result<RgbaImage> run_pipeline(RgbaImage image, const PipelineSettings& settings, Execution execution,
                               ScaleSearchMemo* memo) {
  // The background is removed on the full-size image, before any downscale.
  if (settings.background) remove_background(image, *settings.background);
  if (settings.downscale && settings.downscale->enabled) {
    QV_TRY(downscaled, downscale_step(std::move(image), *settings.downscale, execution, memo));
    image = std::move(downscaled);
  }
  if (settings.alpha) apply_alpha_cutoffs(image, *settings.alpha);
  // The merge runs with its default Indexed search, and its counts are discarded.
  if (settings.merge) merge_colors_lab(image, settings.merge->threshold);
  if (settings.outline) add_outline(image, *settings.outline);
  // On success the image is returned; the steps above only change it in place or replace it with
  // the downscaled result.
  return image;
}

}  // namespace quarvel
