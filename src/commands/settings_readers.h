// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the settings records and enumerations of the commands are read from JSON:
// each record's name and fields in declared order (the order of the array form
// and of missing-field reports). Every field is required except the two target
// sizes of PreviewDownscaleSettings.
#include <array>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/json_read.h"
#include "engine/settings.h"
#include "packer/packer_settings.h"

namespace quarvel::json_read {

// Each enumerator's JSON text is its lowercase name; the array length is written out, so a new
// variant means raising the 2 as well.
template <>
struct EnumTraits<Connectivity> {
  static constexpr std::string_view name = "Connectivity";
  static constexpr std::array<std::pair<std::string_view, Connectivity>, 2> variants{{
      {"four", Connectivity::Four},
      {"eight", Connectivity::Eight},
  }};
};

// Any of these four lowercase words is accepted for a sort order, including "none".
template <>
struct EnumTraits<SortOrder> {
  static constexpr std::string_view name = "SortOrder";
  static constexpr std::array<std::pair<std::string_view, SortOrder>, 4> variants{{
      {"height", SortOrder::Height},
      {"width", SortOrder::Width},
      {"name", SortOrder::Name},
      {"none", SortOrder::None},
  }};
};

// Field names match the member names; the tuple's order sets the array form, so reordering it
// changes what an array-form argument means.
template <>
struct RecordTraits<AlphaSettings> {
  static constexpr std::string_view name = "AlphaSettings";
  static constexpr auto fields() {
    return std::tuple{required("low_cutoff", &AlphaSettings::low_cutoff),
                      required("high_min", &AlphaSettings::high_min), required("high_max", &AlphaSettings::high_max)};
  }
};

// A merge record carries only its threshold, which must be present.
template <>
struct RecordTraits<MergeSettings> {
  static constexpr std::string_view name = "MergeSettings";
  static constexpr auto fields() { return std::tuple{required("threshold", &MergeSettings::threshold)}; }
};

// Connectivity is read through the enumeration table above, so it must be "four" or "eight".
template <>
struct RecordTraits<OutlineSettings> {
  static constexpr std::string_view name = "OutlineSettings";
  static constexpr auto fields() {
    return std::tuple{required("color", &OutlineSettings::color),
                      required("connectivity", &OutlineSettings::connectivity),
                      required("thickness", &OutlineSettings::thickness),
                      required("edge_transparent_cutoff", &OutlineSettings::edge_transparent_cutoff)};
  }
};

// The only field is the tolerance; the whole record is optional where the preview command reads
// it, but when it is sent the tolerance must be present.
template <>
struct RecordTraits<BackgroundSettings> {
  static constexpr std::string_view name = "BackgroundSettings";
  static constexpr auto fields() { return std::tuple{required("tolerance", &BackgroundSettings::tolerance)}; }
};

// The only record with optional fields: enabled and auto_trim must be sent, while either target
// size may be left out.
template <>
struct RecordTraits<PreviewDownscaleSettings> {
  static constexpr std::string_view name = "PreviewDownscaleSettings";
  static constexpr auto fields() {
    return std::tuple{required("enabled", &PreviewDownscaleSettings::enabled),
                      required("auto_trim", &PreviewDownscaleSettings::auto_trim),
                      optional("target_width", &PreviewDownscaleSettings::target_width),
                      optional("target_height", &PreviewDownscaleSettings::target_height)};
  }
};

// canvas_multiple must always be sent, even when pad_canvas is false; downscale_image_body checks
// it before loading the image.
template <>
struct RecordTraits<DownscalerSettings> {
  static constexpr std::string_view name = "DownscalerSettings";
  static constexpr auto fields() {
    return std::tuple{required("auto_trim", &DownscalerSettings::auto_trim),
                      required("pad_canvas", &DownscalerSettings::pad_canvas),
                      required("canvas_multiple", &DownscalerSettings::canvas_multiple)};
  }
};

// The alpha, merge and outline settings flattened into one record with prefixed names, so
// AlphaSettings::low_cutoff arrives here as alpha_low_cutoff; edge_transparent_cutoff keeps its
// unprefixed name.
template <>
struct RecordTraits<ProcessorSettings> {
  static constexpr std::string_view name = "ProcessorSettings";
  static constexpr auto fields() {
    using P = ProcessorSettings;
    return std::tuple{required("alpha_low_cutoff", &P::alpha_low_cutoff),
                      required("alpha_high_min", &P::alpha_high_min),
                      required("alpha_high_max", &P::alpha_high_max),
                      required("enable_color_simplify", &P::enable_color_simplify),
                      required("lab_merge_threshold", &P::lab_merge_threshold),
                      required("enable_outline", &P::enable_outline),
                      required("outline_color", &P::outline_color),
                      required("edge_transparent_cutoff", &P::edge_transparent_cutoff),
                      required("outline_connectivity", &P::outline_connectivity),
                      required("outline_thickness", &P::outline_thickness)};
  }
};

// sort_order is read through the SortOrder table, and all seven fields, including both padding
// kinds and the metadata flag, are required.
template <>
struct RecordTraits<PackerSettings> {
  static constexpr std::string_view name = "PackerSettings";
  static constexpr auto fields() {
    using P = PackerSettings;
    return std::tuple{required("max_width", &P::max_width),
                      required("item_padding", &P::item_padding),
                      required("row_padding", &P::row_padding),
                      required("border_padding", &P::border_padding),
                      required("background_color", &P::background_color),
                      required("sort_order", &P::sort_order),
                      required("export_metadata", &P::export_metadata)};
  }
};

}  // namespace quarvel::json_read
