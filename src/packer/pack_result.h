// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The answer of a packing call and its two JSON forms: the compact command answer
// and the pretty metadata file written beside the sheet.
#include <cstdint>
#include <map>
#include <string>

#include "base/app_error.h"

namespace quarvel {

// One sprite's rectangle on the sheet; w and h are the sprite's full size,
// even where it reaches past the sheet's right edge.
struct PackedItem {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const PackedItem&) const = default;
};

// Keyed by sprite name: a name that occurs twice keeps the sprite drawn last.
using PackedItems = std::map<std::string, PackedItem>;

struct PackResult {
  std::string sprite_sheet;  // the output path exactly as given
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PackedItems items;
  bool operator==(const PackResult&) const = default;
};

// {"sprite_sheet":…,"width":…,"height":…,"items":{name:{"x","y","w","h"}}} without whitespace.
std::string pack_result_to_json(const PackResult& result);

// The metadata file's text: the same record with `sheet_file_name` in place of the
// path, two-space indented, no final newline. Json error if it cannot be produced.
Result<std::string> sheet_metadata_json(const std::string& sheet_file_name, const PackResult& result);

}  // namespace quarvel
