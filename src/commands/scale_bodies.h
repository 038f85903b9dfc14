#pragma once
// The body of the downscale preview command. The bodies of detect scale and
// downscale image are engine steps (engine/scale_detection.h, engine/downscale.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/app_error.h"
#include "engine/settings.h"

namespace quarvel {

// Loads the image, removes its background when asked, trims when asked and resizes
// to the target (a target of 0, or one at least as large as both sides, keeps the
// size), then encodes PNG. A target whose buffer would pass the image size limit is
// InvalidParameter.
Result<std::vector<std::uint8_t>> downscale_preview_body(const std::string& input_path, std::uint32_t target_width,
                                                         std::uint32_t target_height, bool auto_trim,
                                                         const std::optional<BackgroundSettings>& background);

}  // namespace quarvel
