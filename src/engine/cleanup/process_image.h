#pragma once
// The stand-alone processing command's body: alpha cut-offs, then optionally the
// colour merge and an outline, from one flat settings record.
#include <string>

#include "base/app_error.h"
#include "engine/results.h"
#include "engine/settings.h"

namespace quarvel {

// Loads `input_path`, processes it and saves it to `output_path`. The merge counts
// are 0 when the merge is off. Nothing is written after a failure.
Result<ProcessResult> process_image_body(const std::string& input_path, const std::string& output_path,
                                         const ProcessorSettings& settings);

}  // namespace quarvel
