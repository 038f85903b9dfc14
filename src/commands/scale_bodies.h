// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bodies of the scale commands: each loads its image, runs engine steps and
// returns a value or the first error. They run on a blocking worker.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/app_error.h"
#include "engine/results.h"
#include "engine/settings.h"

namespace quarvel {

// Loads the image as load_image does and detects its scale.
Result<ScaleDetectionResult> detect_scale_body(const std::string& input_path);

// Loads the image, downscales it and saves the result, creating its folders. A
// request that cannot succeed is refused before the input is read.
Result<DownscaleResult> downscale_image_body(const std::string& input_path, const std::string& output_path,
                                             const DownscalerSettings& settings);

// Loads the image, removes its background when asked, trims when asked and resizes
// to the target (a target of 0, or one at least as large as both sides, keeps the
// size), then encodes PNG. A target whose buffer would pass the image size limit is
// InvalidParameter.
Result<std::vector<std::uint8_t>> downscale_preview_body(const std::string& input_path, std::uint32_t target_width,
                                                         std::uint32_t target_height, bool auto_trim,
                                                         const std::optional<BackgroundSettings>& background);

}  // namespace quarvel
