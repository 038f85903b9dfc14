#include "workspace/state_document.h"

#include "base/json_write.h"

namespace quarvel {

namespace {

using nlohmann::ordered_json;

// ---- Writing ----------------------------------------------------------------

template <class E>
std::string_view enum_name(E value) {
  for (const auto& [name, v] : json_read::EnumTraits<E>::variants)
    if (v == value) return name;
  return "";
}

template <class T>
ordered_json optional_json(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json colour_json(const Rgba& c) { return ordered_json::array({c[0], c[1], c[2], c[3]}); }

ordered_json to_ordered(const PostProcessSettings& p) {
  ordered_json j = ordered_json::object();
  j["alpha_enabled"] = p.alpha_enabled;
  j["alpha_low_cutoff"] = optional_json(p.alpha_low_cutoff);
  j["alpha_high_min"] = optional_json(p.alpha_high_min);
  j["merge_enabled"] = p.merge_enabled;
  j["merge_threshold"] = p.merge_threshold ? json_f32(*p.merge_threshold) : ordered_json(nullptr);
  j["outline_enabled"] = p.outline_enabled;
  j["outline_color"] = p.outline_color ? colour_json(*p.outline_color) : ordered_json(nullptr);
  j["outline_thickness"] = optional_json(p.outline_thickness);
  return j;
}

ordered_json to_ordered(const DownscaleSettings& d) {
  ordered_json j = ordered_json::object();
  j["detected_scale"] = d.detected_scale;
  j["auto_trim"] = d.auto_trim;
  j["pad_canvas"] = optional_json(d.pad_canvas);
  return j;
}

ordered_json to_ordered(const ImageVersion& v) {
  ordered_json j = ordered_json::object();
  j["id"] = v.id;
  j["version_type"] = enum_name(v.version_type);
  j["cache_path"] = optional_json(v.cache_path);
  j["parent"] = optional_json(v.parent);
  // The two settings records are left out, key and all, when absent.
  if (v.post_process_settings) j["post_process_settings"] = to_ordered(*v.post_process_settings);
  if (v.downscale_settings) j["downscale_settings"] = to_ordered(*v.downscale_settings);
  j["created"] = v.created;
  return j;
}

ordered_json to_ordered(const SourceState& s) {
  ordered_json j = ordered_json::object();
  j["hash"] = s.hash;
  j["detected_type"] = enum_name(s.detected_type);
  j["detected_scale"] = optional_json(s.detected_scale);
  ordered_json versions = ordered_json::array();
  for (const auto& v : s.versions) versions.push_back(to_ordered(v));
  j["versions"] = std::move(versions);
  j["current_version"] = s.current_version;
  return j;
}

ordered_json to_ordered(const WorkspaceState& w) {
  ordered_json j = ordered_json::object();
  j["version"] = w.version;
  j["workspace"] = w.workspace;
  ordered_json sources = ordered_json::object();
  for (const auto& [key, source] : w.sources) append_member(sources, key, to_ordered(source));
  j["sources"] = std::move(sources);
  ordered_json global = ordered_json::object();
  global["merge_threshold"] = json_f32(w.global_settings.merge_threshold);
  global["outline_color"] = colour_json(w.global_settings.outline_color);
  global["outline_thickness"] = w.global_settings.outline_thickness;
  j["globalSettings"] = std::move(global);
  ordered_json exported = ordered_json::object();
  exported["destination"] = optional_json(w.export_settings.destination);
  const auto& naming = w.export_settings.naming;
  exported["naming"] = naming.is_same() ? ordered_json("same") : ordered_json{{"suffix", *naming.suffix}};
  j["exportSettings"] = std::move(exported);
  return j;
}

}  // namespace

Result<WorkspaceState> parse_workspace_state(std::string_view text) {
  auto state = json_read::read_text<WorkspaceState>(text);
  if (!state) return fail(AppError::json(std::move(state.error())));
  return std::move(*state);
}

json_read::Read<WorkspaceState> workspace_state_from_json(const nlohmann::json& value) {
  return json_read::read<WorkspaceState>(value);
}

json_read::Read<ImageVersion> image_version_from_json(const nlohmann::json& value) {
  return json_read::read<ImageVersion>(value);
}

std::string workspace_state_to_pretty_json(const WorkspaceState& state) { return to_pretty_json(to_ordered(state)); }

std::string workspace_state_to_json(const WorkspaceState& state) { return to_compact_json(to_ordered(state)); }

std::string source_state_to_json(const SourceState& source) { return to_compact_json(to_ordered(source)); }

}  // namespace quarvel
