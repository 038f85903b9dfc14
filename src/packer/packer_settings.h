// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdint>

#include "engine/image/rgba_image.h"

namespace quarvel {

// None leaves the sprites in their input order.
enum class SortOrder { Height, Width, Name, None };

// Sprite-sheet layout.
struct PackerSettings {
  std::uint32_t max_width = 0;
  std::uint32_t item_padding = 0;
  std::uint32_t row_padding = 0;
  std::uint32_t border_padding = 0;
  // This colour fills the whole sheet before the sprites are drawn over it.
  Rgba background_color{};
  SortOrder sort_order = SortOrder::None;
  bool export_metadata = false;
  bool operator==(const PackerSettings&) const = default;
};

}  // namespace quarvel
