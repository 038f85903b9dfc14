#include "packer/pack_result.h"

#include "base/json_write.h"

namespace quarvel {

namespace {

OrderedJson record_json(const std::string& sprite_sheet, const PackResult& result) {
  OrderedJson items = OrderedJson::object();
  for (const auto& [name, item] : result.items) {
    OrderedJson place = OrderedJson::object();
    place["x"] = item.x;
    place["y"] = item.y;
    place["w"] = item.w;
    place["h"] = item.h;
    items[name] = std::move(place);
  }
  OrderedJson j = OrderedJson::object();
  j["sprite_sheet"] = sprite_sheet;
  j["width"] = result.width;
  j["height"] = result.height;
  j["items"] = std::move(items);
  return j;
}

}  // namespace

std::string pack_result_to_json(const PackResult& result) {
  return to_compact_json(record_json(result.sprite_sheet, result));
}

Result<std::string> sheet_metadata_json(const std::string& sheet_file_name, const PackResult& result) {
  try {
    return to_pretty_json(record_json(sheet_file_name, result));
  } catch (const nlohmann::json::exception& e) {
    return fail(AppError::json(e.what()));
  }
}

}  // namespace quarvel
