// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Result records of the engine's detectors and stand-alone steps.
#include <cstdint>
#include <optional>

#include "engine/image/rgba_image.h"

namespace quarvel {

// Defaulted == compares every member in order, so a float confidence holding NaN makes a result
// unequal even to itself.
struct ScaleDetectionResult {
  // Defaults to 1, not 0, so a default-constructed result carries a scale of 1.
  std::uint32_t detected_scale = 1;
  bool grid_detected = false;
  float confidence = 0;
  bool is_ai_upscaled = false;
  Size2 dimensions{};
  Size2 estimated_native_size{};
  bool operator==(const ScaleDetectionResult&) const = default;
};

// Its scale_factor defaults to 0, unlike ScaleDetectionResult's detected_scale.
struct DownscaleResult {
  Size2 original_size{};
  Size2 final_size{};
  float scale_factor = 0;
  bool grid_detected = false;
  bool operator==(const DownscaleResult&) const = default;
};

struct MergeResult {
  std::uint64_t unique_colors_before = 0;
  std::uint64_t unique_colors_after = 0;
  std::uint64_t clusters_created = 0;
  bool operator==(const MergeResult&) const = default;
};

// Carries the same three colour counts as MergeResult, together with the size of the input.
struct ProcessResult {
  Size2 original_size{};
  std::uint64_t unique_colors_before = 0;
  std::uint64_t unique_colors_after = 0;
  std::uint64_t clusters_created = 0;
  bool operator==(const ProcessResult&) const = default;
};

struct OutlineDetectionResult {
  bool has_outline = false;
  // Empty by default; the defaulted == treats two empty colours as equal and an empty one as
  // unequal to any set colour.
  std::optional<Rgba> outline_color;
  float confidence = 0;
  std::uint64_t edge_pixel_count = 0;
  bool operator==(const OutlineDetectionResult&) const = default;
};

struct BackgroundDetectionResult {
  bool has_background = false;
  // Compared like outline_color: both empty is equal, and an empty colour never equals a set one.
  std::optional<Rgb> background_color;
  float confidence = 0;
  std::uint64_t edge_pixel_count = 0;
  bool operator==(const BackgroundDetectionResult&) const = default;
};

}  // namespace quarvel
