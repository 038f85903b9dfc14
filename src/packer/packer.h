// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sprite-sheet packer: orders the sprites, lays them out in rows and draws
// them onto one sheet.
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

// The sheet and its answer (without the sheet's path); InvalidParameter for an
// oversized sheet. The sprites are freed once drawn.
struct PackedSheet {
  RgbaImage sheet;
  PackResult result;
};
Result<PackedSheet> pack_sheet(std::vector<LoadedSprite> sprites, const PackerSettings& settings);

}  // namespace quarvel
