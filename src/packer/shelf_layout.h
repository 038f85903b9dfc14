// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Rows of a fixed width, filled left to right: the places of the sprites on the
// sheet and the sheet's size.
#include <cstdint>
#include <span>
#include <vector>

#include "base/app_error.h"
#include "engine/image/rgba_image.h"
#include "packer/packer_settings.h"

namespace quarvel {

struct SheetPlace {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  bool operator==(const SheetPlace&) const = default;
};

struct SheetLayout {
  std::vector<SheetPlace> places;  // one per size, in the given order
  std::uint32_t width = 0;         // always max_width
  std::uint32_t height = 0;
};

// Places `sizes` ([width, height] each) in order. Computed in 64 bits; a sheet
// whose height passes 32 bits or whose RGBA buffer passes kMaxImageBytes is
// refused with InvalidParameter, so nothing that large is ever allocated.
Result<SheetLayout> shelf_layout(std::span<const Size2> sizes, const PackerSettings& settings);

}  // namespace quarvel
