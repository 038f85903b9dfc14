// SPDX-License-Identifier: GPL-3.0-or-later
#include "packer/pack_result.h"

#include <string_view>
#include <tuple>

#include "base/json_write.h"

namespace quarvel::json_read {

// The trait lists the item record's four fields, each marked required, in the order x, y, w, h.
template <>
struct RecordTraits<PackedItem> {
  static constexpr std::string_view name = "PackedItem";
  static constexpr auto fields() {
    return std::tuple{required("x", &PackedItem::x), required("y", &PackedItem::y), required("w", &PackedItem::w),
                      required("h", &PackedItem::h)};
  }
};

template <>
struct RecordTraits<PackResult> {
  static constexpr std::string_view name = "PackResult";
  static constexpr auto fields() {
    // The items field is the name-keyed map, so each entry is written through the PackedItem trait
    // above.
    return std::tuple{required("sprite_sheet", &PackResult::sprite_sheet), required("width", &PackResult::width),
                      required("height", &PackResult::height), required("items", &PackResult::items)};
  }
};

}  // namespace quarvel::json_read

namespace quarvel {

std::string pack_result_to_json(const PackResult& result) { return record_json(result); }

Result<std::string> sheet_metadata_json(const std::string& sheet_file_name, const PackResult& result) {
  try {
    OrderedJson record = json_of(result);
    // The assignment replaces the value of the key the record already holds rather than adding a
    // second one.
    record["sprite_sheet"] = sheet_file_name;  // the sheet's file name in place of its path, where it stood
    return to_pretty_json(record);
  } catch (const nlohmann::json::exception& e) {
    return fail(AppError::json(e.what()));
  }
}

}  // namespace quarvel
