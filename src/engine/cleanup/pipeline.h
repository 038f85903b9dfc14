// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The clean-up chain shared by the preview, the save and the batch run, so that a
// save reproduces its preview: background, downscale, alpha, merge, outline.
#include <optional>

#include "base/app_error.h"
#include "engine/parallel/parallel_for.h"
#include "engine/image/rgba_image.h"
#include "engine/settings.h"

namespace quarvel {
class ScaleSearchMemo;
}

namespace quarvel {

// Each absent record switches its step off.
struct PipelineSettings {
  std::optional<PreviewDownscaleSettings> downscale;
  std::optional<BackgroundSettings> background;
  std::optional<AlphaSettings> alpha;
  std::optional<MergeSettings> merge;
  std::optional<OutlineSettings> outline;
  bool operator==(const PipelineSettings&) const = default;
};

// Runs the steps in their fixed order on a loaded image:
//  1. remove_background;
//  2. downscale, when enabled: with both target sizes, downscale_preview (the
//     detected cells for the suggested size, else a resize of the whole image;
//     trimmed when asked); else trim when asked, find_scale and, for a scale of 2
//     or more, restore_native through the cells it found;
//  3. apply_alpha_cutoffs; 4. merge_colors_lab; 5. add_outline.
// Fails only when the target sizes would build an image beyond the size limit.
// The scale search goes through `memo` when one is given.
Result<RgbaImage> run_pipeline(RgbaImage image, const PipelineSettings& settings,
                               Execution execution = Execution::Parallel, ScaleSearchMemo* memo = nullptr);

}  // namespace quarvel
