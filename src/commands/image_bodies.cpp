// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/image_bodies.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "base/file_read.h"
#include "commands/search_memo.h"
#include "engine/cleanup/alpha.h"
#include "engine/cleanup/background.h"
#include "engine/cleanup/color_merge.h"
#include "engine/image/image_io.h"
#include "engine/cleanup/outline.h"
#include "engine/cleanup/process_image.h"

namespace quarvel {

// process_image changes the image in place before it is saved. The counts are kept in a const
// local so that they can be returned after the save. A failed save returns its error instead of
// the counts.
Result<ProcessResult> process_image_body(const std::string& input_path, const std::string& output_path,
                                         const ProcessorSettings& settings) {
  // The output path is given to the load as well, and what the load reports in output_found is
  // passed on unchanged to save_image.
  QV_TRY(loaded, load_image_for_output(input_path, output_path));
  RgbaImage& image = loaded.image;
  const ProcessResult result = process_image(image, settings);
  QV_CHECK(save_image(image, output_path, loaded.output_found));
  return result;
}

Result<std::vector<std::uint8_t>> generate_preview_body(const std::string& input_path,
                                                        const PipelineSettings& settings) {
  QV_TRY(image, load_image(input_path));
  // The image is moved into the pipeline, which runs in parallel. It is given the shared scale
  // search memo, the same one that process_and_save_body passes.
  QV_TRY(result, run_pipeline(std::move(image), settings, Execution::Parallel, &scale_search_memo()));
  // Nothing is saved here: the encoded bytes become the byte value of the answer.
  return encode_png(result);
}

namespace {

// The input of a save: the file at `input_path`, or the bytes the page sent for it.
Result<ImageForOutput> save_input(const std::string& input_path, const std::string& output_path,
                                  const std::optional<std::string>& input_base64) {
  // Without sent bytes, the input file itself is read, as in the other bodies.
  if (!input_base64) return load_image_for_output(input_path, output_path);
  // The size is worked out from the text before decoding, so an oversized text is refused before
  // any of its bytes are decoded.
  if (base64_decoded_size(*input_base64) > kImageFileSizeLimit)
    return fail(
        AppError::invalid_parameter(fmt::format("the bytes sent for {} are larger than {}, the limit for an image file",
                                                input_path, size_limit_text(kImageFileSizeLimit))));
  auto bytes = decode_base64(*input_base64, kImageFileSizeLimit);
  if (!bytes)
    return fail(AppError::invalid_parameter(fmt::format("the bytes sent for {} are not base64 text", input_path)));
  return decode_image_for_output(*bytes, input_path, output_path);
}

}  // namespace

Status process_and_save_body(const std::string& input_path, const std::string& output_path,
                             const PipelineSettings& settings, const std::optional<std::string>& input_base64) {
  QV_TRY(loaded, save_input(input_path, output_path, input_base64));
  QV_TRY(result, run_pipeline(std::move(loaded.image), settings, Execution::Parallel, &scale_search_memo()));
  // The save gets output_found from whichever input was used, the file or the sent bytes.
  return save_image(result, output_path, loaded.output_found);
}

Status normalize_alpha_body(const std::string& input_path, const std::string& output_path,
                            const AlphaSettings& settings) {
  QV_TRY(loaded, load_image_for_output(input_path, output_path));
  RgbaImage& image = loaded.image;
  // The cut-offs change the image in place, and the same loaded record then carries output_found
  // to the save.
  apply_alpha_cutoffs(image, settings);
  return save_image(image, output_path, loaded.output_found);
}

Result<MergeResult> merge_colors_body(const std::string& input_path, const std::string& output_path,
                                      const MergeSettings& settings) {
  QV_TRY(loaded, load_image_for_output(input_path, output_path));
  RgbaImage& image = loaded.image;
  // Only the threshold of the merge settings is used by this body.
  const MergeResult result = merge_colors_lab(image, settings.threshold);
  QV_CHECK(save_image(image, output_path, loaded.output_found));
  return result;
}

Status add_outline_body(const std::string& input_path, const std::string& output_path,
                        const OutlineSettings& settings) {
  QV_TRY(loaded, load_image_for_output(input_path, output_path));
  RgbaImage& image = loaded.image;
  add_outline(image, settings);
  return save_image(image, output_path, loaded.output_found);
}

// The detectors only read: they take no output path and write nothing.
Result<OutlineDetectionResult> detect_outline_body(const std::string& input_path) {
  QV_TRY(image, load_image(input_path));
  return detect_outline(image);
}

Result<BackgroundDetectionResult> detect_background_body(const std::string& input_path) {
  QV_TRY(image, load_image(input_path));
  return detect_background(image);
}

}  // namespace quarvel
