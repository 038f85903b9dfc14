// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/scale_detection.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "engine/scale/downscale.h"

namespace quarvel {
namespace {

float clamp_unit(float v) { return std::clamp(v, 0.0f, 1.0f); }

// 1 − 1 / (a / b): how far a leads b, as a fraction of a.
float margin(float a, float b) { return clamp_unit(1.0f - 1.0f / (a / b)); }

}  // namespace

float scale_confidence(const ScaleSearch& search) {
  if (search.exact) return 1.0f;
  const std::vector<ScaleCandidate>& candidates = search.candidates;
  const auto own = std::find_if(candidates.begin(), candidates.end(),
                                [&](const ScaleCandidate& c) { return c.scale == search.scale; });
  if (own == candidates.end()) return 0.0f;
  const float u = own->uniformity;
  const float t = own->spectral;

  std::vector<float> spectral;
  std::vector<float> uniformity;
  for (auto it = candidates.begin(); it != candidates.end(); ++it) {
    if (it == own) continue;
    spectral.push_back(it->spectral);
    if (it->uniformity < kNoBlocks) uniformity.push_back(it->uniformity);
  }

  std::stable_sort(spectral.begin(), spectral.end(), std::greater<>());
  const float top = spectral.empty() ? 0.0f : spectral.front();
  float spectral_margin = 0.0f;
  if (t > 0.0f && top > 0.0f)
    spectral_margin = margin(t, top);
  else if (t > 0.0f)
    spectral_margin = 0.8f;

  std::stable_sort(uniformity.begin(), uniformity.end());
  const float middle = uniformity.empty() ? u : uniformity[uniformity.size() / 2];
  // Perfectly flat blocks (u = 0) give no uniformity margin.
  const float uniformity_margin = (u > 0.0f && middle > 0.0f) ? margin(middle, u) : 0.0f;

  return std::max(spectral_margin, uniformity_margin);
}

ScaleDetectionResult detect_scale(ImageView image, Execution execution) {
  ScaleDetectionResult result;
  result.dimensions = {image.width, image.height};
  // What trim_to_visible would give, as a view: the visible bounding box, or one
  // transparent pixel when nothing is visible.
  const RgbaImage nothing_visible(1, 1);
  const std::optional<PixelBounds> bounds = visible_bounds(image);
  const ImageView trimmed =
      bounds ? image.crop(bounds->left, bounds->top, bounds->width(), bounds->height()) : ImageView(nothing_visible);
  const auto [grid, search] = find_grid_and_scale(trimmed, execution);
  result.grid_detected = grid;
  result.detected_scale = search.scale;
  result.confidence = scale_confidence(search);
  result.is_ai_upscaled = judged_upscaled(result.confidence);
  // The scale of the trimmed sprite divides the whole canvas.
  result.estimated_native_size = {result.dimensions[0] / search.scale, result.dimensions[1] / search.scale};
  return result;
}

}  // namespace quarvel
