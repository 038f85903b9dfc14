// SPDX-License-Identifier: GPL-3.0-or-later
#include "packer/shelf_layout.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace quarvel {

// Rows fill left to right: x advances by each width plus item_pad, a row is as tall as its tallest
// h + item_pad, and a wrap drops y by that height plus row_pad. For example, take max_width 100,
// border 2, item_pad 1, row_pad 0 and sizes [60,10] then [50,20]. The first goes at (2,2) and x
// becomes 63. For the second, 63+2+50 = 115 > 100, so it wraps to (2,13) with row_height 21, and
// the height is 13+21+2 = 36.
Result<SheetLayout> shelf_layout(std::span<const Size2> sizes, const PackerSettings& settings) {
  const std::uint64_t max_width = settings.max_width;
  const std::uint64_t border = settings.border_padding;
  const std::uint64_t item_pad = settings.item_padding;
  const std::uint64_t row_pad = settings.row_padding;

  std::vector<std::array<std::uint64_t, 2>> places;
  places.reserve(sizes.size());
  std::uint64_t x = border;
  std::uint64_t y = border;
  std::uint64_t row_height = 0;
  for (const Size2& size : sizes) {
    const std::uint64_t w = size[0];
    const std::uint64_t h = size[1];
    // A sprite at the start of a row never wraps, however wide it is.
    if (x + border + w > max_width && x > border) {
      y += row_height + row_pad;
      x = border;
      row_height = h + item_pad;
    } else {
      row_height = std::max(row_height, h + item_pad);
    }
    places.push_back({x, y});
    x += w + item_pad;
  }
  // The last row is closed here, so an empty span gives a sheet of height 2 × border.
  const std::uint64_t height = y + row_height + border;

  constexpr std::uint64_t kMaxSide = std::numeric_limits<std::uint32_t>::max();
  // A place's x never passes max(max_width, border), so the height is the only side that can overflow.
  if (height > kMaxSide)
    return fail(AppError::invalid_parameter(
        fmt::format("Sprite sheet of {} x {} pixels is taller than the largest image height of {} pixels", max_width,
                    height, kMaxSide)));
  // The byte limit is checked against max_width, not the widest row, because that is the width the
  // sheet is given.
  if (!image_fits_limit(max_width, height))
    return fail(
        AppError::invalid_parameter(fmt::format("Sprite sheet of {} x {} pixels exceeds the image limit of {} MiB",
                                                max_width, height, kMaxImageBytes / (1024 * 1024))));

  SheetLayout layout;
  // The width is the setting itself, even when every row ends short of it.
  layout.width = settings.max_width;
  layout.height = static_cast<std::uint32_t>(height);
  layout.places.reserve(places.size());
  // Each y is at most the checked height, so narrowing it to 32 bits keeps its value.
  for (const auto& [px, py] : places)
    layout.places.push_back({static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)});
  return layout;
}

}  // namespace quarvel
