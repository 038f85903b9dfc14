// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The body of the pack sprites command: loads the sprites, packs them onto one
// sheet and writes it, with its metadata file when asked.
#include <string>
#include <vector>

#include "base/app_error.h"
#include "packer/pack_result.h"
#include "packer/packer_settings.h"

namespace quarvel {

// Errors: InvalidParameter for no inputs or an oversized sheet, Processing for the
// first input that fails to load, Image for a failed sheet save (the folder is not
// created), Json/Io for the metadata file, Io for an existing output that may not
// be replaced (checked before any input is read). Both files replace earlier ones
// through a temporary file and a rename.
Result<PackResult> pack_sprites_body(std::vector<std::string> input_paths, std::string output_path,
                                     const PackerSettings& settings);

}  // namespace quarvel
