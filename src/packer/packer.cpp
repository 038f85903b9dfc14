// SPDX-License-Identifier: GPL-3.0-or-later
#include "packer/packer.h"

#include <algorithm>
#include <string_view>

#include "engine/image/image_io.h"
#include "packer/shelf_layout.h"

namespace quarvel {

namespace {

// Fully transparent black needs no fill because a new image already holds it; any other colour has
// its four bytes copied into each pixel.
RgbaImage filled_canvas(std::uint32_t width, std::uint32_t height, Rgba color) {
  RgbaImage canvas(width, height);  // starts transparent black
  if (color == Rgba{0, 0, 0, 0}) return canvas;
  std::uint8_t* p = canvas.pixels.data();
  // The count is 64-bit, so width times height cannot wrap for large sheets.
  const std::uint64_t count = canvas.pixel_count();
  for (std::uint64_t i = 0; i < count; ++i, p += 4) std::copy(color.begin(), color.end(), p);
  return canvas;
}

}  // namespace

void sort_sprites(std::vector<LoadedSprite>& sprites, SortOrder order) {
  switch (order) {
    case SortOrder::Height:
      // The > comparison gives descending order; with heights 8, 16, 8 the result is 16, then the
      // two 8s in their input order.
      std::stable_sort(sprites.begin(), sprites.end(),
                       [](const LoadedSprite& a, const LoadedSprite& b) { return a.image.height > b.image.height; });
      break;
    case SortOrder::Width:
      std::stable_sort(sprites.begin(), sprites.end(),
                       [](const LoadedSprite& a, const LoadedSprite& b) { return a.image.width > b.image.width; });
      break;
    case SortOrder::Name:
      // string_view compares through char_traits<char>, which orders bytes as unsigned.
      std::stable_sort(sprites.begin(), sprites.end(), [](const LoadedSprite& a, const LoadedSprite& b) {
        return std::string_view(a.name) < std::string_view(b.name);
      });
      break;
    case SortOrder::None: break;
  }
}

// Sorting comes first because layout.places[i] belongs to the sprite at sorted index i.
Result<PackedSheet> pack_sheet(std::vector<LoadedSprite> sprites, const PackerSettings& settings) {
  sort_sprites(sprites, settings.sort_order);

  std::vector<Size2> sizes;
  sizes.reserve(sprites.size());
  for (const LoadedSprite& sprite : sprites) sizes.push_back({sprite.image.width, sprite.image.height});
  // On failure the error returns here, before any canvas is allocated.
  QV_TRY(layout, shelf_layout(sizes, settings));

  // The sheet path stays empty here for the caller to fill.
  PackedSheet packed{filled_canvas(layout.width, layout.height, settings.background_color), {}};
  packed.result.width = layout.width;
  packed.result.height = layout.height;
  for (std::size_t i = 0; i < sprites.size(); ++i) {
    const SheetPlace place = layout.places[i];
    const RgbaImage& image = sprites[i].image;
    overlay(packed.sheet, image, place.x, place.y);
    // Both sprites of a repeated name are drawn, but the map keeps only the later one's rectangle.
    packed.result.items.insert_or_assign(sprites[i].name, PackedItem{place.x, place.y, image.width, image.height});
  }
  sprites.clear();  // the sprites are drawn; free them before the sheet is encoded
  return packed;
}

}  // namespace quarvel
