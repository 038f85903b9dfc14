// SPDX-License-Identifier: GPL-3.0-or-later
// The scale commands: detect scale, downscale image and downscale preview.
#include <string>

#include "commands/answers.h"
#include "commands/args.h"
#include "commands/command_table.h"
#include "commands/result_writers.h"
#include "commands/scale_bodies.h"
#include "commands/settings_readers.h"

namespace quarvel {

namespace {

// QV_ARG returns the argument error at once, so no body is queued for a request with a missing or
// ill-typed argument; the body captures its arguments by value and does not depend on the request
// after this returns.
TaskStep detect_scale_command(const CommandRequest& r, AppState&) {
  QV_ARG(input, required_path_arg(r, "inputPath"));
  return Body([=] { return value_json(detect_scale_body(input)); });
}

TaskStep downscale_image_command(const CommandRequest& r, AppState&) {
  QV_ARG(input, required_path_arg(r, "inputPath"));
  QV_ARG(output, required_path_arg(r, "outputPath"));
  QV_ARG(settings, required_arg<DownscalerSettings>(r, "settings"));
  // The settings record is copied into the body, where the canvas multiple is checked before any
  // file is touched.
  return Body([=] { return value_json(downscale_image_body(input, output, settings)); });
}

TaskStep downscale_preview_command(const CommandRequest& r, AppState&) {
  QV_ARG(input, required_path_arg(r, "inputPath"));
  QV_ARG(width, required_arg<std::uint32_t>(r, "targetWidth"));
  QV_ARG(height, required_arg<std::uint32_t>(r, "targetHeight"));
  QV_ARG(trim, required_arg<bool>(r, "autoTrim"));
  QV_ARG(background, optional_arg<BackgroundSettings>(r, "backgroundSettings"));
  // Unlike the other two bodies, the preview's PNG bytes are returned as they are rather than
  // wrapped by value_json.
  return Body([=] { return downscale_preview_body(input, width, height, trim, background); });
}

}  // namespace

// Only the downscale writes, so it alone declares outputPath as a write path; the two read-only
// commands share one list naming inputPath.
void register_scale_commands(CommandTable& table) {
  const PathArgs reads = {{"inputPath", PathUse::Read}};
  table.add_task("downscale_image_command", downscale_image_command,
                 {{"inputPath", PathUse::Read}, {"outputPath", PathUse::Write}});
  table.add_task("detect_scale_command", detect_scale_command, reads);
  table.add_task("downscale_preview_command", downscale_preview_command, reads);
}

}  // namespace quarvel
