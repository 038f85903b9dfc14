#pragma once
// The sprite-sheet packer: loads the sprites, orders them, lays them out in rows,
// draws them onto one sheet and writes it, with its metadata file when asked.
#include <string>
#include <vector>

#include "base/app_error.h"
#include "engine/image/rgba_image.h"
#include "packer/pack_result.h"
#include "packer/packer_settings.h"

namespace quarvel {

struct LoadedSprite {
  RgbaImage image;
  std::string name;
};

// Stable: sprites that compare equal keep their input order. Heights and widths
// go tallest and widest first; names ascend by their bytes as unsigned values.
void sort_sprites(std::vector<LoadedSprite>& sprites, SortOrder order);

// The whole call. Errors: InvalidParameter for no inputs or an oversized sheet,
// Processing for the first input that fails to load, Image for a failed sheet
// save (the folder is not created), Json/Io for the metadata file, Io for an
// existing output that may not be replaced (checked before any input is read).
// Both files replace earlier ones through a temporary file and a rename.
Result<PackResult> pack_sprites(std::vector<std::string> input_paths, std::string output_path,
                                PackerSettings settings);

}  // namespace quarvel
