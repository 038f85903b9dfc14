// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>

#include "commands/answers.h"
#include "commands/args.h"
#include "commands/command_table.h"
#include "commands/image_bodies.h"
#include "commands/result_writers.h"
#include "commands/settings_readers.h"

namespace quarvel {
namespace {

// Reads one optional record into `field`; the rejection when it is unreadable.
template <class T>
std::optional<Answer> read_optional(const CommandRequest& r, std::string_view key, std::optional<T>& field) {
  // optional_arg gives either the value or the rejecting Answer. On a rejection the Answer is
  // moved out and returned, and field is left as it was.
  auto value = optional_arg<T>(r, key);
  if (!value) return std::move(value.error());
  // On success, field takes whatever optional_arg read.
  field = std::move(*value);
  return std::nullopt;
}

// The five optional records of the preview and save commands, in reading order;
// the first unreadable one rejects the request.
std::expected<PipelineSettings, Answer> pipeline_args(const CommandRequest& r) {
  // PipelineSettings starts default-constructed, and each record read below fills one of its
  // optional fields.
  PipelineSettings s;
  // Each later read runs only while nothing has been rejected. For example, with an unreadable
  // alphaSettings, mergeSettings and outlineSettings are never read, and the alpha rejection is
  // the answer.
  std::optional<Answer> rejected = read_optional(r, "downscaleSettings", s.downscale);
  if (!rejected) rejected = read_optional(r, "backgroundSettings", s.background);
  if (!rejected) rejected = read_optional(r, "alphaSettings", s.alpha);
  if (!rejected) rejected = read_optional(r, "mergeSettings", s.merge);
  if (!rejected) rejected = read_optional(r, "outlineSettings", s.outline);
  if (rejected) return std::unexpected(std::move(*rejected));
  return s;
}

// Arguments are read in this order. The first one that fails ends the command with its rejection
// as an immediate answer, before any body exists.
TaskStep process_image_command(const CommandRequest& r, AppState&) {
  QV_ARG(input, required_path_arg(r, "inputPath"));
  QV_ARG(output, required_path_arg(r, "outputPath"));
  QV_ARG(settings, required_arg<ProcessorSettings>(r, "settings"));
  // The body runs later on a blocking worker, after this function has returned, so [=] copies
  // every argument into it instead of referring to locals.
  return Body([=] { return value_json(process_image_body(input, output, settings)); });
}

TaskStep normalize_alpha_command(const CommandRequest& r, AppState&) {
  QV_ARG(input, required_path_arg(r, "inputPath"));
  QV_ARG(output, required_path_arg(r, "outputPath"));
  QV_ARG(settings, required_arg<AlphaSettings>(r, "settings"));
  return Body([=] { return value_json(normalize_alpha_body(input, output, settings)); });
}

TaskStep merge_colors_command(const CommandRequest& r, AppState&) {
  QV_ARG(input, required_path_arg(r, "inputPath"));
  QV_ARG(output, required_path_arg(r, "outputPath"));
  QV_ARG(settings, required_arg<MergeSettings>(r, "settings"));
  return Body([=] { return value_json(merge_colors_body(input, output, settings)); });
}

TaskStep add_outline_command(const CommandRequest& r, AppState&) {
  QV_ARG(input, required_path_arg(r, "inputPath"));
  QV_ARG(output, required_path_arg(r, "outputPath"));
  QV_ARG(settings, required_arg<OutlineSettings>(r, "settings"));
  return Body([=] { return value_json(add_outline_body(input, output, settings)); });
}

TaskStep detect_outline_command(const CommandRequest& r, AppState&) {
  QV_ARG(input, required_path_arg(r, "inputPath"));
  return Body([=] { return value_json(detect_outline_body(input)); });
}

TaskStep detect_background_command(const CommandRequest& r, AppState&) {
  QV_ARG(input, required_path_arg(r, "inputPath"));
  return Body([=] { return value_json(detect_background_body(input)); });
}

TaskStep generate_preview_command(const CommandRequest& r, AppState&) {
  QV_ARG(input, required_path_arg(r, "inputPath"));
  QV_ARG(settings, pipeline_args(r));
  // There is no value_json here: the PNG bytes of the preview body pass through as a byte answer.
  return Body([=] { return generate_preview_body(input, settings); });
}

TaskStep process_and_save_command(const CommandRequest& r, AppState&) {
  QV_ARG(input, required_path_arg(r, "inputPath"));
  QV_ARG(output, required_path_arg(r, "outputPath"));
  QV_ARG(settings, pipeline_args(r));
  // When inputBase64 is absent, input_base64 is left empty, and the body then reads the input
  // file.
  QV_ARG(input_base64, optional_arg<std::string>(r, "inputBase64"));
  return Body([=] { return value_json(process_and_save_body(input, output, settings, input_base64)); });
}

}  // namespace

void register_image_commands(CommandTable& table) {
  // These lists are what the dispatcher checks against the path policy before any of these
  // commands reads its arguments. A path key left out of a list is never checked.
  const PathArgs reads = {{"inputPath", PathUse::Read}};
  const PathArgs reads_and_writes = {{"inputPath", PathUse::Read}, {"outputPath", PathUse::Write}};
  // The name is the key that the dispatcher matches requests against, and add_task replaces an
  // earlier command of the same name.
  table.add_task("process_image_command", process_image_command, reads_and_writes);
  table.add_task("normalize_alpha_command", normalize_alpha_command, reads_and_writes);
  table.add_task("merge_colors_command", merge_colors_command, reads_and_writes);
  table.add_task("add_outline_command", add_outline_command, reads_and_writes);
  // The detectors and the preview write nothing, so only inputPath is held to the policy.
  table.add_task("detect_outline_command", detect_outline_command, reads);
  table.add_task("detect_background_command", detect_background_command, reads);
  table.add_task("generate_preview_command", generate_preview_command, reads);
  // The page may send the input's bytes (a file deleted since it was opened): the
  // input path then only names their format, and is not read.
  table.add_task("process_and_save_command", process_and_save_command,
                 {{"inputPath", PathUse::Read, "inputBase64"}, {"outputPath", PathUse::Write}});
}

}  // namespace quarvel
