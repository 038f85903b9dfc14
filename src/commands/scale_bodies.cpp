// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/scale_bodies.h"

#include "commands/search_memo.h"
#include "engine/cleanup/background.h"
#include "engine/image/image_io.h"
#include "engine/scale/downscale.h"
#include "engine/scale/scale_detection.h"

namespace quarvel {

// Detection runs the engine's parallel search and passes the process-wide memo, so a later
// downscale or preview of the same image can reuse what this search recorded.
Result<ScaleDetectionResult> detect_scale_body(const std::string& input_path) {
  QV_TRY(image, load_image(input_path));
  return detect_scale(image, Execution::Parallel, &scale_search_memo());
}

Result<DownscaleResult> downscale_image_body(const std::string& input_path, const std::string& output_path,
                                             const DownscalerSettings& settings) {
  // The canvas multiple is checked before anything is loaded, so a setting that cannot succeed
  // fails without reading the input.
  QV_CHECK(check_canvas_multiple(settings));
  QV_TRY(loaded, load_image_for_output(input_path, output_path));
  QV_TRY(downscaled, downscale_image(std::move(loaded.image), settings, &scale_search_memo()));
  // Whether the output file already existed comes from the load step, so the save is told about
  // the state of the output path as it was found before downscaling.
  QV_CHECK(save_image(downscaled.image, output_path, loaded.output_found));
  return downscaled.result;
}

Result<std::vector<std::uint8_t>> downscale_preview_body(const std::string& input_path, std::uint32_t target_width,
                                                         std::uint32_t target_height, bool auto_trim,
                                                         const std::optional<BackgroundSettings>& background) {
  QV_TRY(image, load_image(input_path));
  if (background) remove_background(image, *background);
  // The target is checked against the image only after background removal; a failing check returns
  // its error and nothing is resized or encoded.
  QV_CHECK(check_resize_target(image, target_width, target_height));
  return encode_png(downscale_preview(std::move(image), target_width, target_height, auto_trim, Execution::Parallel,
                                      &scale_search_memo()));
}

}  // namespace quarvel
