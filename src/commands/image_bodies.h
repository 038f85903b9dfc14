// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bodies of the clean-up, processing and pipeline commands: each loads its image, runs engine
// steps and returns a value or the first error. They run on a blocking worker.
#include <cstdint>
#include <string>
#include <vector>

#include "base/app_error.h"
#include "engine/cleanup/pipeline.h"
#include "engine/results.h"
#include "engine/settings.h"

namespace quarvel {

// Alpha cut-offs, then the merge and the outline when asked; nothing is written
// after a failure.
Result<ProcessResult> process_image_body(const std::string& input_path, const std::string& output_path,
                                         const ProcessorSettings& settings);

// The pipeline, then PNG bytes ("Failed to encode PNG: {}" on failure).
Result<std::vector<std::uint8_t>> generate_preview_body(const std::string& input_path,
                                                        const PipelineSettings& settings);
// The same pipeline, then a save that replaces the output through a temporary file.
// With `input_base64` (the input file's bytes as base64 text, at most an image file's
// size) those bytes are decoded by the input path's extension and the path is not
// opened: Invalid parameter when the text is not base64 or holds more.
Status process_and_save_body(const std::string& input_path, const std::string& output_path,
                             const PipelineSettings& settings,
                             const std::optional<std::string>& input_base64 = std::nullopt);

Status normalize_alpha_body(const std::string& input_path, const std::string& output_path,
                            const AlphaSettings& settings);
// The counts are returned only when the save succeeded.
Result<MergeResult> merge_colors_body(const std::string& input_path, const std::string& output_path,
                                      const MergeSettings& settings);
Status add_outline_body(const std::string& input_path, const std::string& output_path, const OutlineSettings& settings);

Result<OutlineDetectionResult> detect_outline_body(const std::string& input_path);
Result<BackgroundDetectionResult> detect_background_body(const std::string& input_path);

}  // namespace quarvel
