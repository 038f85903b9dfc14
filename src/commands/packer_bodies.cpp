// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/packer_bodies.h"

#include <filesystem>

#include "base/file_replace.h"
#include "engine/image/image_io.h"
#include "engine/parallel/parallel_for.h"
#include "packer/packer.h"
#include "packer/sprite_name.h"

namespace quarvel {

Result<PackResult> pack_sprites_body(std::vector<std::string> input_paths, std::string output_path,
                                     const PackerSettings& settings) {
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

  QV_TRY(packed, pack_sheet(std::move(sprites), settings));
  QV_CHECK(save_image_in_existing_folder(packed.sheet, output_path, Execution::Parallel));
  packed.sheet = RgbaImage();

  if (settings.export_metadata) {
    QV_TRY(text, sheet_metadata_json(sheet_file_name(output_path), packed.result));
    auto written = replace_file(std::filesystem::path(metadata), std::string_view(text));
    if (!written) return fail(AppError::io(written.error()));
  }

  packed.result.sprite_sheet = std::move(output_path);
  return std::move(packed.result);
}

}  // namespace quarvel
