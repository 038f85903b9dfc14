// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the engine's result records are written as JSON: each record's fields in
// declared order, 32-bit floats in their shortest text (null when not finite),
// absent colours as null. record_json (base/json_write.h) writes any of them.
#include <string_view>
#include <tuple>

#include "base/json_write.h"
#include "engine/results.h"

namespace quarvel::json_read {

// Each specialisation gives the record's name and a tuple that pairs each JSON key with the member
// it comes from, for record_json. The keys and their order here are the same as those written by
// the to_json overloads in result_writers.cpp.
template <>
struct RecordTraits<ScaleDetectionResult> {
  // name is the record's C++ type name, spelled exactly, as text.
  static constexpr std::string_view name = "ScaleDetectionResult";
  static constexpr auto fields() {
    using R = ScaleDetectionResult;
    // Two of these members, dimensions and estimated_native_size, are sizes that to_json writes as
    // two-element arrays.
    return std::tuple{required("detected_scale", &R::detected_scale),
                      required("grid_detected", &R::grid_detected),
                      required("confidence", &R::confidence),
                      required("is_ai_upscaled", &R::is_ai_upscaled),
                      required("dimensions", &R::dimensions),
                      required("estimated_native_size", &R::estimated_native_size)};
  }
};

template <>
struct RecordTraits<DownscaleResult> {
  static constexpr std::string_view name = "DownscaleResult";
  static constexpr auto fields() {
    using R = DownscaleResult;
    return std::tuple{required("original_size", &R::original_size), required("final_size", &R::final_size),
                      required("scale_factor", &R::scale_factor), required("grid_detected", &R::grid_detected)};
  }
};

template <>
struct RecordTraits<MergeResult> {
  static constexpr std::string_view name = "MergeResult";
  // These three keys reappear unchanged in ProcessResult, so both records report their merge
  // counts under the same spelling.
  static constexpr auto fields() {
    using R = MergeResult;
    return std::tuple{required("unique_colors_before", &R::unique_colors_before),
                      required("unique_colors_after", &R::unique_colors_after),
                      required("clusters_created", &R::clusters_created)};
  }
};

// original_size comes first, followed by the three counts with the same keys as MergeResult.
template <>
struct RecordTraits<ProcessResult> {
  static constexpr std::string_view name = "ProcessResult";
  static constexpr auto fields() {
    using R = ProcessResult;
    return std::tuple{required("original_size", &R::original_size),
                      required("unique_colors_before", &R::unique_colors_before),
                      required("unique_colors_after", &R::unique_colors_after),
                      required("clusters_created", &R::clusters_created)};
  }
};

template <>
struct RecordTraits<OutlineDetectionResult> {
  static constexpr std::string_view name = "OutlineDetectionResult";
  static constexpr auto fields() {
    using R = OutlineDetectionResult;
    // outline_color is marked optional, matching color_json, which writes null for an absent
    // colour. Every other field in this record is required.
    return std::tuple{required("has_outline", &R::has_outline), optional("outline_color", &R::outline_color),
                      required("confidence", &R::confidence), required("edge_pixel_count", &R::edge_pixel_count)};
  }
};

template <>
struct RecordTraits<BackgroundDetectionResult> {
  static constexpr std::string_view name = "BackgroundDetectionResult";
  static constexpr auto fields() {
    using R = BackgroundDetectionResult;
    // This record has the same shape as the outline record: background_color alone is optional.
    return std::tuple{required("has_background", &R::has_background),
                      optional("background_color", &R::background_color), required("confidence", &R::confidence),
                      required("edge_pixel_count", &R::edge_pixel_count)};
  }
};

}  // namespace quarvel::json_read
