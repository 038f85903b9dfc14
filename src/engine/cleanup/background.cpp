// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cleanup/background.h"

#include <cstddef>
#include <vector>

#include "engine/cleanup/color_tally.h"

namespace quarvel {
namespace {

// Squared RGB distances are whole numbers, so "distance ≤ d" is "squared ≤ d²".
constexpr std::uint32_t kNearDominantSquared = 15 * 15;
constexpr std::uint32_t kFringeSquared = 20 * 20;

std::uint32_t rgb_distance_squared(const std::uint8_t* p, const Rgb& c) {
  const int dr = int{p[0]} - c[0], dg = int{p[1]} - c[1], db = int{p[2]} - c[2];
  return static_cast<std::uint32_t>(dr * dr + dg * dg + db * db);
}

}  // namespace

BackgroundDetectionResult detect_background(const RgbaImage& image) {
  const std::uint32_t w = image.width, h = image.height;
  if (w < 2 || h < 2) return {};

  // The ring, each pixel once: top and bottom per column, then left and right of
  // the rows between. Only visible pixels count.
  std::vector<std::uint32_t> ring;
  ring.reserve(2 * std::size_t{w} + 2 * std::size_t{h});
  auto keep = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = image.at(x, y);
    if (p[3] != 0) ring.push_back(pack_rgb(p));
  };
  for (std::uint32_t x = 0; x < w; ++x) {
    keep(x, 0);
    keep(x, h - 1);
  }
  for (std::uint32_t y = 1; y + 1 < h; ++y) {
    keep(0, y);
    keep(w - 1, y);
  }
  if (ring.empty()) return {};

  ColorTally tally;
  for (std::uint32_t key : ring) tally.add(key);
  const std::uint32_t key = tally.dominant().key;
  const Rgb dominant{packed_channel(key, 0), packed_channel(key, 1), packed_channel(key, 2)};

  std::uint64_t near = 0;
  for (const auto& e : tally.entries()) {
    const std::uint8_t rgb[3] = {packed_channel(e.key, 0), packed_channel(e.key, 1), packed_channel(e.key, 2)};
    if (rgb_distance_squared(rgb, dominant) <= kNearDominantSquared) near += e.count;
  }
  BackgroundDetectionResult result;
  result.confidence = static_cast<float>(near) / static_cast<float>(ring.size());
  result.has_background = result.confidence >= 0.5f;
  if (result.has_background) result.background_color = dominant;
  result.edge_pixel_count = ring.size();
  return result;
}

void remove_background(RgbaImage& image, const BackgroundSettings& settings) {
  const BackgroundDetectionResult detected = detect_background(image);
  if (!detected.background_color) return;  // set exactly when has_background is
  const Rgb& bg = *detected.background_color;
  const std::uint32_t tolerance_squared = std::uint32_t{settings.tolerance} * settings.tolerance;

  std::uint8_t* px = image.pixels.data();
  const std::size_t bytes = image.pixels.size();
  for (std::size_t i = 0; i < bytes; i += 4)
    if (px[i + 3] != 0 && rgb_distance_squared(px + i, bg) <= tolerance_squared) px[i + 3] = 0;

  // The fringe is decided on the image as removal left it, then applied at once,
  // so it is exactly one pixel deep. The outside of the image is not clear.
  const std::uint32_t w = image.width, h = image.height;
  std::vector<std::size_t> fringe;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = image.at(x, y);
      if (p[3] == 0 || rgb_distance_squared(p, bg) > kFringeSquared) continue;
      const bool clear_neighbour = (x > 0 && p[-1] == 0) || (x + 1 < w && p[4 + 3] == 0) ||
                                   (y > 0 && image.at(x, y - 1)[3] == 0) || (y + 1 < h && image.at(x, y + 1)[3] == 0);
      if (clear_neighbour) fringe.push_back(image.offset(x, y));
    }
  }
  for (std::size_t offset : fringe) px[offset + 3] = 0;
}

}  // namespace quarvel
