// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The workspace state document (.quarvel/state.json): its records, the strict
// reader of the file text, the reader of already parsed request values, and the
// pretty (file) and compact (command result) writers.
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_error.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "base/path_text.h"
#include "engine/image/rgba_image.h"

namespace quarvel {

enum class SourceType { AiUpscaled, NativePixelArt, Unknown };
enum class VersionType { Original, Downscaled, PostProcessed };

// How exported files are named: "same" (no suffix) or {"suffix": text}.
struct ExportNaming {
  std::optional<std::string> suffix;  // none: exported files keep their names

  static ExportNaming same() { return {}; }
  static ExportNaming with_suffix(std::string s) { return {std::move(s)}; }
  bool is_same() const { return !suffix.has_value(); }
  bool operator==(const ExportNaming&) const = default;
};

struct PostProcessSettings {
  bool alpha_enabled = false;
  std::optional<std::uint8_t> alpha_low_cutoff;
  std::optional<std::uint8_t> alpha_high_min;
  bool merge_enabled = false;
  std::optional<float> merge_threshold;
  bool outline_enabled = false;
  std::optional<Rgba> outline_color;
  std::optional<std::uint32_t> outline_thickness;
  bool operator==(const PostProcessSettings&) const = default;
};

struct DownscaleSettings {
  std::uint32_t detected_scale = 0;
  bool auto_trim = false;
  std::optional<std::uint32_t> pad_canvas;
  bool operator==(const DownscaleSettings&) const = default;
};

struct ImageVersion {
  std::string id;
  VersionType version_type = VersionType::Original;
  std::optional<std::string> cache_path;
  std::optional<std::string> parent;
  std::optional<PostProcessSettings> post_process_settings;
  std::optional<DownscaleSettings> downscale_settings;
  std::string created;
  bool operator==(const ImageVersion&) const = default;
};

struct SourceState {
  std::string hash;
  SourceType detected_type = SourceType::Unknown;
  std::optional<std::uint32_t> detected_scale;
  std::vector<ImageVersion> versions;
  std::string current_version;
  bool operator==(const SourceState&) const = default;
};

struct GlobalSettings {
  float merge_threshold = 3.0f;
  Rgba outline_color{17, 6, 2, 255};
  std::uint32_t outline_thickness = 1;
  bool operator==(const GlobalSettings&) const = default;
};

struct ExportSettings {
  std::optional<std::string> destination;
  ExportNaming naming;
  bool operator==(const ExportSettings&) const = default;
};

// Sources keyed by the image's path relative to the workspace, compared as exact
// text. Kept sorted so that a rewritten document lists them in a stable order.
using SourceMap = std::map<std::string, SourceState>;

struct WorkspaceState {
  std::uint32_t version = 1;
  std::string workspace;
  SourceMap sources;
  GlobalSettings global_settings;
  ExportSettings export_settings;
  // How many times the document was written since it first carried a revision:
  // every write under the workspace's lock counts one up, so that a save made from
  // an older copy can be told apart and merged (commands/workspace_bodies). None in
  // a document no revision-keeping writer wrote; then left out of the text, which
  // readers that know no revision skip as an unknown key.
  std::optional<std::uint64_t> revision;
  bool operator==(const WorkspaceState&) const = default;
};

// The whole text of state.json as one document: strict JSON, no byte-order mark,
// no repeated field in a record, nothing but whitespace after it. Failures are Json.
Result<WorkspaceState> parse_workspace_state(std::string_view text);

// Already parsed request values (keys collapsed and sorted by the request parser).
// The error is the reader's cause text, for the argument rejection.
json_read::Read<WorkspaceState> workspace_state_from_json(const nlohmann::json& value);
json_read::Read<ImageVersion> image_version_from_json(const nlohmann::json& value);

// Two-space indented layout of the file; no line feed after the final brace.
std::string workspace_state_to_pretty_json(const WorkspaceState& state);
// Layouts without whitespace, for command results.
std::string workspace_state_to_json(const WorkspaceState& state);
std::string source_state_to_json(const SourceState& source);

}  // namespace quarvel

namespace quarvel::json_read {

template <>
struct EnumTraits<SourceType> {
  static constexpr std::string_view name = "SourceType";
  static constexpr std::array<std::pair<std::string_view, SourceType>, 3> variants{{
      {"ai_upscaled", SourceType::AiUpscaled},
      {"native_pixel_art", SourceType::NativePixelArt},
      {"unknown", SourceType::Unknown},
  }};
};

template <>
struct EnumTraits<VersionType> {
  static constexpr std::string_view name = "VersionType";
  static constexpr std::array<std::pair<std::string_view, VersionType>, 3> variants{{
      {"original", VersionType::Original},
      {"downscaled", VersionType::Downscaled},
      {"post_processed", VersionType::PostProcessed},
  }};
};

template <>
struct CustomReader<ExportNaming> {
  template <class S>
  static Read<ExportNaming> read(S& source) {
    static constexpr std::array<std::string_view, 2> names{"same", "suffix"};
    QV_TRY(kind, source.peek());
    if (kind == ValueKind::String) {
      QV_TRY(name, source.string());
      if (name == "same") return ExportNaming::same();
      if (name == "suffix") return fail(source, invalid_type("unit variant", "newtype variant"));
      return fail(source, unknown_variant(name, names));
    }
    if (kind == ValueKind::Object)
      return read_single_member<ExportNaming>(source, [&](const std::string& name) -> Read<ExportNaming> {
        if (name == "same") {
          QV_CHECK(read_unit(source));
          return ExportNaming::same();
        }
        if (name == "suffix") {
          QV_TRY(suffix, read_from<std::string>(source));
          return ExportNaming::with_suffix(std::move(suffix));
        }
        return fail(source, unknown_variant(name, names));
      });
    return wrong_type(source, "string or map");
  }
};

template <>
struct CustomWriter<ExportNaming> {
  static OrderedJson write(const ExportNaming& naming) {
    return naming.is_same() ? OrderedJson("same") : OrderedJson{{"suffix", *naming.suffix}};
  }
};

// A merge threshold beyond the 32-bit float range would read as infinite, which is
// written as null, which the required global threshold cannot read back: such
// numbers are refused, so that every document this program writes loads again.
inline std::optional<std::string> refuse_infinite(const float& value) {
  if (std::isfinite(value)) return std::nullopt;
  return "invalid value: number beyond the f32 range, expected a finite f32 for `merge_threshold`";
}
inline std::optional<std::string> refuse_infinite_optional(const std::optional<float>& value) {
  return value ? refuse_infinite(*value) : std::nullopt;
}

// A source's name is a path inside the workspace (see base/path_text.h).
inline std::optional<std::string> refuse_nul_source_names(const SourceMap& sources) {
  for (const auto& [name, source] : sources)
    if (holds_nul(name)) return nul_path_failure(name);
  return std::nullopt;
}

template <>
struct RecordTraits<PostProcessSettings> {
  static constexpr std::string_view name = "PostProcessSettings";
  static constexpr auto fields() {
    using P = PostProcessSettings;
    return std::tuple{required("alpha_enabled", &P::alpha_enabled),
                      optional("alpha_low_cutoff", &P::alpha_low_cutoff),
                      optional("alpha_high_min", &P::alpha_high_min),
                      required("merge_enabled", &P::merge_enabled),
                      checked(optional("merge_threshold", &P::merge_threshold), &refuse_infinite_optional),
                      required("outline_enabled", &P::outline_enabled),
                      optional("outline_color", &P::outline_color),
                      optional("outline_thickness", &P::outline_thickness)};
  }
};

template <>
struct RecordTraits<DownscaleSettings> {
  static constexpr std::string_view name = "DownscaleSettings";
  static constexpr auto fields() {
    using D = DownscaleSettings;
    return std::tuple{required("detected_scale", &D::detected_scale), required("auto_trim", &D::auto_trim),
                      optional("pad_canvas", &D::pad_canvas)};
  }
};

template <>
struct RecordTraits<ImageVersion> {
  static constexpr std::string_view name = "ImageVersion";
  static constexpr auto fields() {
    using V = ImageVersion;
    return std::tuple{required("id", &V::id), required("version_type", &V::version_type),
                      optional("cache_path", &V::cache_path), optional("parent", &V::parent),
                      // The two settings records are left out, key and all, when absent.
                      left_out_when_absent(optional("post_process_settings", &V::post_process_settings)),
                      left_out_when_absent(optional("downscale_settings", &V::downscale_settings)),
                      required("created", &V::created)};
  }
};

template <>
struct RecordTraits<SourceState> {
  static constexpr std::string_view name = "SourceState";
  static constexpr auto fields() {
    using S = SourceState;
    return std::tuple{required("hash", &S::hash), required("detected_type", &S::detected_type),
                      optional("detected_scale", &S::detected_scale), required("versions", &S::versions),
                      required("current_version", &S::current_version)};
  }
};

template <>
struct RecordTraits<GlobalSettings> {
  static constexpr std::string_view name = "GlobalSettings";
  static constexpr auto fields() {
    using G = GlobalSettings;
    return std::tuple{checked(required("merge_threshold", &G::merge_threshold), &refuse_infinite),
                      required("outline_color", &G::outline_color),
                      required("outline_thickness", &G::outline_thickness)};
  }
};

inline ExportNaming default_export_naming() { return ExportNaming::same(); }
inline std::optional<std::uint64_t> no_revision() { return std::nullopt; }

template <>
struct RecordTraits<ExportSettings> {
  static constexpr std::string_view name = "ExportSettings";
  static constexpr auto fields() {
    using E = ExportSettings;
    return std::tuple{optional("destination", &E::destination),
                      defaulted("naming", &E::naming, &default_export_naming)};
  }
};

template <>
struct RecordTraits<WorkspaceState> {
  static constexpr std::string_view name = "WorkspaceState";
  static constexpr auto fields() {
    using W = WorkspaceState;
    return std::tuple{required("version", &W::version), required("workspace", &W::workspace),
                      checked(required("sources", &W::sources), &refuse_nul_source_names),
                      required("globalSettings", &W::global_settings), required("exportSettings", &W::export_settings),
                      // Defaulted, so that the five-element array form still reads.
                      left_out_when_absent(defaulted("revision", &W::revision, &no_revision))};
  }
};

}  // namespace quarvel::json_read
