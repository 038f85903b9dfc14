// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Names taken from paths: a sprite's name is its file's stem, and the sheet's
// metadata file sits beside the sheet under the sheet's stem.
#include <optional>
#include <string>
#include <string_view>

namespace quarvel {

// The path's last component as text, ignoring trailing slashes and "." steps;
// none for an empty path, a root, a lone "." or a path ending in "..".
std::optional<std::string_view> last_path_component(std::string_view path);

// The file name cut before its last ".", unless that dot is the first character.
std::string_view file_stem(std::string_view file_name);

// The sprite's name: the stem of the path's last component, or "unknown" when the
// path has none. Bytes that are not UTF-8 become U+FFFD so that the name can key
// the JSON map without two names printing alike.
std::string sprite_name(std::string_view path);

// The sheet's file name for its metadata: the last component, or "spritesheet.png".
std::string sheet_file_name(std::string_view sheet_path);

// The sheet's path with its file name's extension replaced by ".json"
// (out/sheet.png -> out/sheet.json, out/a.b.png -> out/a.b.json).
std::string metadata_path(std::string_view sheet_path);

}  // namespace quarvel
