#include "packer/packer.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "base/file_replace.h"
#include "engine/image/image_io.h"
#include "engine/parallel/parallel_for.h"
#include "packer/shelf_layout.h"
#include "packer/sprite_name.h"

namespace quarvel {

namespace {

RgbaImage filled_canvas(std::uint32_t width, std::uint32_t height, Rgba color) {
  RgbaImage canvas(width, height);  // starts transparent black
  if (color == Rgba{0, 0, 0, 0}) return canvas;
  std::uint8_t* p = canvas.pixels.data();
  const std::uint64_t count = canvas.pixel_count();
  for (std::uint64_t i = 0; i < count; ++i, p += 4) std::copy(color.begin(), color.end(), p);
  return canvas;
}

}  // namespace

void sort_sprites(std::vector<LoadedSprite>& sprites, SortOrder order) {
  switch (order) {
    case SortOrder::Height:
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
    case SortOrder::None:
      break;
  }
}

Result<PackResult> pack_sprites(std::vector<std::string> input_paths, std::string output_path,
                                PackerSettings settings) {
  if (input_paths.empty()) return fail(AppError::invalid_parameter("No input files provided"));
  // Both outputs are checked before any input is read, so that a refused metadata
  // file never leaves a new sheet beside an old one.
  const std::string metadata = metadata_path(output_path);
  QV_CHECK(check_save_target(output_path));
  if (settings.export_metadata) QV_CHECK(check_save_target(metadata));

  // Sprites decode independently, so they load side by side; the first failing
  // input in the given order is the one reported.
  std::vector<Result<RgbaImage>> loaded(input_paths.size(), fail(AppError::processing("")));
  parallel_for(input_paths.size(), [&](std::size_t i) { loaded[i] = load_image(input_paths[i]); });
  std::vector<LoadedSprite> sprites;
  sprites.reserve(input_paths.size());
  for (std::size_t i = 0; i < input_paths.size(); ++i) {
    if (!loaded[i]) return fail(std::move(loaded[i].error()));
    sprites.push_back({std::move(*loaded[i]), sprite_name(input_paths[i])});
  }
  loaded.clear();
  sort_sprites(sprites, settings.sort_order);

  std::vector<Size2> sizes;
  sizes.reserve(sprites.size());
  for (const LoadedSprite& sprite : sprites) sizes.push_back({sprite.image.width, sprite.image.height});
  QV_TRY(layout, shelf_layout(sizes, settings));

  PackResult result;
  result.width = layout.width;
  result.height = layout.height;
  {
    RgbaImage sheet = filled_canvas(layout.width, layout.height, settings.background_color);
    for (std::size_t i = 0; i < sprites.size(); ++i) {
      const SheetPlace place = layout.places[i];
      const RgbaImage& image = sprites[i].image;
      overlay(sheet, image, place.x, place.y);
      result.items.insert_or_assign(sprites[i].name, PackedItem{place.x, place.y, image.width, image.height});
    }
    sprites.clear();  // the sprites are drawn; free them before the sheet is encoded
    QV_CHECK(save_image_in_existing_folder(sheet, output_path, Execution::Parallel));
  }

  if (settings.export_metadata) {
    QV_TRY(text, sheet_metadata_json(sheet_file_name(output_path), result));
    auto written = replace_file(std::filesystem::path(metadata), std::string_view(text));
    if (!written) return fail(AppError::io(written.error()));
  }

  result.sprite_sheet = std::move(output_path);
  return result;
}

}  // namespace quarvel
