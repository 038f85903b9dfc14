// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Settings records consumed by the engine steps.
#include <cstdint>
#include <optional>

#include "engine/image/rgba_image.h"

namespace quarvel {

// Alpha below low_cutoff becomes 0; otherwise alpha in [high_min, high_max] becomes 255.
struct AlphaSettings {
  std::uint8_t low_cutoff = 0;
  std::uint8_t high_min = 0;
  std::uint8_t high_max = 0;
  bool operator==(const AlphaSettings&) const = default;
};

// Largest CIE Lab distance at which colours merge.
struct MergeSettings {
  float threshold = 0;
  bool operator==(const MergeSettings&) const = default;
};

enum class Connectivity { Four, Eight };

struct OutlineSettings {
  Rgba color{};
  Connectivity connectivity = Connectivity::Four;
  std::uint32_t thickness = 0;
  std::uint8_t edge_transparent_cutoff = 0;
  bool operator==(const OutlineSettings&) const = default;
};

// RGB distance to the detected background colour within which pixels are cleared.
struct BackgroundSettings {
  std::uint8_t tolerance = 0;
  bool operator==(const BackgroundSettings&) const = default;
};

// The downscale step of a preview or save.
struct PreviewDownscaleSettings {
  bool enabled = false;
  bool auto_trim = false;
  std::optional<std::uint32_t> target_width;
  std::optional<std::uint32_t> target_height;
  bool operator==(const PreviewDownscaleSettings&) const = default;
};

// The stand-alone downscale command's settings.
struct DownscalerSettings {
  bool auto_trim = false;
  bool pad_canvas = false;
  std::uint32_t canvas_multiple = 0;
  bool operator==(const DownscalerSettings&) const = default;
};

// The stand-alone process command's settings.
struct ProcessorSettings {
  std::uint8_t alpha_low_cutoff = 0;
  std::uint8_t alpha_high_min = 0;
  std::uint8_t alpha_high_max = 0;
  bool enable_color_simplify = false;
  float lab_merge_threshold = 0;
  bool enable_outline = false;
  Rgba outline_color{};
  std::uint8_t edge_transparent_cutoff = 0;
  Connectivity outline_connectivity = Connectivity::Four;
  std::uint32_t outline_thickness = 0;
  bool operator==(const ProcessorSettings&) const = default;
};

}  // namespace quarvel
