/*
 * Builds ordered JSON objects for the engine's result records by hand, writing each record's keys
 * in a fixed order. Sizes become two-element arrays, 32-bit floats go through json_f32, and
 * optional colours become arrays of bytes or null. The keys and their order are the same as the
 * RecordTraits field lists in result_writers.h, so renaming or moving a key in one place and not
 * the other would give the same record two spellings.
 */
#include "commands/result_writers.h"

namespace quarvel {

namespace {

OrderedJson size_json(const Size2& s) { return OrderedJson::array({s[0], s[1]}); }

// Templated on the channel count, so a colour of four bytes gives a four-element array of numbers,
// and an absent colour gives JSON null rather than an empty array.
template <std::size_t N>
OrderedJson color_json(const std::optional<std::array<std::uint8_t, N>>& c) {
  if (!c) return nullptr;
  OrderedJson out = OrderedJson::array();
  for (auto b : *c) out.push_back(b);
  return out;
}

}  // namespace

OrderedJson to_json(const ScaleDetectionResult& r) {
  OrderedJson j = OrderedJson::object();
  j["detected_scale"] = r.detected_scale;
  j["grid_detected"] = r.grid_detected;
  j["confidence"] = json_f32(r.confidence);
  j["is_ai_upscaled"] = r.is_ai_upscaled;
  j["dimensions"] = size_json(r.dimensions);
  j["estimated_native_size"] = size_json(r.estimated_native_size);
  return j;
}

OrderedJson to_json(const DownscaleResult& r) {
  OrderedJson j = OrderedJson::object();
  j["original_size"] = size_json(r.original_size);
  j["final_size"] = size_json(r.final_size);
  j["scale_factor"] = json_f32(r.scale_factor);
  j["grid_detected"] = r.grid_detected;
  return j;
}

OrderedJson to_json(const MergeResult& r) {
  OrderedJson j = OrderedJson::object();
  j["unique_colors_before"] = r.unique_colors_before;
  j["unique_colors_after"] = r.unique_colors_after;
  j["clusters_created"] = r.clusters_created;
  return j;
}

// A ProcessResult is written as original_size first, then the same three count keys that a
// MergeResult uses.
OrderedJson to_json(const ProcessResult& r) {
  OrderedJson j = OrderedJson::object();
  j["original_size"] = size_json(r.original_size);
  j["unique_colors_before"] = r.unique_colors_before;
  j["unique_colors_after"] = r.unique_colors_after;
  j["clusters_created"] = r.clusters_created;
  return j;
}

OrderedJson to_json(const OutlineDetectionResult& r) {
  OrderedJson j = OrderedJson::object();
  j["has_outline"] = r.has_outline;
  j["outline_color"] = color_json(r.outline_color);
  j["confidence"] = json_f32(r.confidence);
  j["edge_pixel_count"] = r.edge_pixel_count;
  return j;
}

OrderedJson to_json(const BackgroundDetectionResult& r) {
  OrderedJson j = OrderedJson::object();
  j["has_background"] = r.has_background;
  j["background_color"] = color_json(r.background_color);
  j["confidence"] = json_f32(r.confidence);
  j["edge_pixel_count"] = r.edge_pixel_count;
  return j;
}

}  // namespace quarvel
