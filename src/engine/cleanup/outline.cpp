// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cleanup/outline.h"

#include <algorithm>
#include <cstddef>

#include "engine/cleanup/color_tally.h"
#include "engine/cleanup/lab_color.h"

namespace quarvel {

std::vector<PixelPos> outline_neighbors(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                                        Connectivity connectivity) {
  std::vector<PixelPos> out;
  if (connectivity == Connectivity::Four) {
    // Four connectivity returns the neighbours in the order left, right, up, down.
    if (x > 0) out.push_back({x - 1, y});
    if (x + 1 < width) out.push_back({x + 1, y});
    if (y > 0) out.push_back({x, y - 1});
    if (y + 1 < height) out.push_back({x, y + 1});
    return out;
  }
  // Eight connectivity walks the 3×3 block clipped to the image, column by column, and skips the
  // centre, so a corner pixel gets 3 neighbours and an interior pixel gets 8.
  const std::uint32_t x0 = x > 0 ? x - 1 : 0, x1 = std::min(x + 1, width - 1);
  const std::uint32_t y0 = y > 0 ? y - 1 : 0, y1 = std::min(y + 1, height - 1);
  for (std::uint32_t nx = x0; nx <= x1; ++nx)
    for (std::uint32_t ny = y0; ny <= y1; ++ny)
      if (nx != x || ny != y) out.push_back({nx, ny});
  return out;
}

AlphaGrid alpha_grid(const RgbaImage& image) {
  AlphaGrid grid{image.width, image.height, std::vector<std::uint8_t>(image.pixel_count())};
  // Alpha is the fourth byte of each 4-byte RGBA pixel.
  for (std::size_t i = 0; i < grid.alpha.size(); ++i) grid.alpha[i] = image.pixels[i * 4 + 3];
  return grid;
}

namespace {

// Calls visit(index) for each in-image neighbour of pixel (x, y); stops early
// when visit returns true, and reports whether it did.
template <class Visit>
bool for_each_neighbor(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, Connectivity connectivity,
                       Visit&& visit) {
  // The side neighbours are tried before the diagonals, so an early stop usually comes without
  // reading the corners.
  const std::size_t i = std::size_t{y} * w + x;
  const bool left = x > 0, right = x + 1 < w, up = y > 0, down = y + 1 < h;
  if (left && visit(i - 1)) return true;
  if (right && visit(i + 1)) return true;
  if (up && visit(i - w)) return true;
  if (down && visit(i + w)) return true;
  if (connectivity == Connectivity::Eight) {
    if (left && up && visit(i - w - 1)) return true;
    if (right && up && visit(i - w + 1)) return true;
    if (left && down && visit(i + w - 1)) return true;
    if (right && down && visit(i + w + 1)) return true;
  }
  return false;
}

}  // namespace

void add_outline(RgbaImage& image, const OutlineSettings& settings) {
  if (settings.thickness == 0) return;
  const std::uint32_t w = image.width, h = image.height;
  // This is a snapshot of alpha. Painting below writes the outline colour's alpha into the pixels,
  // but every layer is still judged against the original alpha.
  const AlphaGrid grid = alpha_grid(image);
  const std::uint8_t cutoff = settings.edge_transparent_cutoff;
  // Solid means alpha strictly above the cutoff, so with a cutoff of 0 any nonzero alpha counts as
  // solid.
  auto solid = [&](std::size_t i) { return grid.alpha[i] > cutoff; };

  std::vector<std::uint8_t> marked(grid.alpha.size(), 0);
  std::vector<std::size_t> frontier, next;
  // The first layer is every solid pixel with a non-solid neighbour inside the image. A solid
  // pixel on the border with no clear neighbour stays unmarked.
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = std::size_t{y} * w + x;
      if (!solid(i)) continue;
      if (for_each_neighbor(x, y, w, h, settings.connectivity, [&](std::size_t n) { return !solid(n); })) {
        marked[i] = 1;
        frontier.push_back(i);
      }
    }
  }
  // Each further layer grows inwards from the last one; an empty layer ends the
  // loop, so a huge thickness costs no more than the sprite's depth.
  for (std::uint32_t layer = 2; layer <= settings.thickness && !frontier.empty(); ++layer) {
    // Example: a solid 5×5 square in a clear 7×7 image with Four connectivity gives 16 ring pixels
    // in layer 1, then the 8 around the centre in layer 2.
    next.clear();
    for (std::size_t i : frontier) {
      const auto x = static_cast<std::uint32_t>(i % w), y = static_cast<std::uint32_t>(i / w);
      for_each_neighbor(x, y, w, h, settings.connectivity, [&](std::size_t n) {
        // The marked check keeps a pixel in only one layer, even when several frontier pixels
        // reach it.
        if (solid(n) && !marked[n]) {
          marked[n] = 1;
          next.push_back(n);
        }
        return false;
      });
    }
    frontier.swap(next);
    if (layer == settings.thickness) break;  // keeps `layer` from wrapping at the largest thickness
  }
  // All four bytes of the colour are copied, alpha included.
  for (std::size_t i = 0; i < marked.size(); ++i)
    if (marked[i]) std::copy(settings.color.begin(), settings.color.end(), image.pixels.begin() + i * 4);
}

OutlineDetectionResult detect_outline(const RgbaImage& image) {
  const std::uint32_t w = image.width, h = image.height;
  // An empty image gets the default result, with no outline.
  if (w == 0 || h == 0) return {};

  // Edge pixels: visible, and on the image border or next to a fully clear pixel.
  ColorTally tally;
  std::uint64_t edges = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = image.at(x, y);
      if (p[3] == 0) continue;
      // Because the pixels are 4 bytes wide, p[-1] and p[7] are the alphas of the left and right
      // neighbours. The || short-circuits on the border tests, so these are read only when those
      // neighbours exist.
      const bool edge = x == 0 || y == 0 || x + 1 == w || y + 1 == h || p[-1] == 0 || p[7] == 0 ||
                        image.at(x, y - 1)[3] == 0 || image.at(x, y + 1)[3] == 0;
      if (!edge) continue;
      // The tally is keyed by full RGBA, but the Lab comparison below ignores alpha, so entries
      // that differ only in alpha can all count as near.
      tally.add(pack_rgba(p));
      ++edges;
    }
  }
  if (edges == 0) return {};

  // Ties go to the colour seen first in the row-major scan.
  const std::uint32_t key = tally.dominant().key;
  const Lab dominant = srgb_to_lab(packed_channel(key, 0), packed_channel(key, 1), packed_channel(key, 2));
  std::uint64_t near = 0;
  for (const auto& e : tally.entries()) {
    const Lab lab = srgb_to_lab(packed_channel(e.key, 0), packed_channel(e.key, 1), packed_channel(e.key, 2));
    // The sum includes the dominant entry itself. Example: 100 edge pixels, 70 of them dominant
    // and 12 more within 5, give 0.82, which is an outline.
    if (lab_distance(lab, dominant) <= 5.0f) near += e.count;
  }
  OutlineDetectionResult result;
  result.confidence = static_cast<float>(near) / static_cast<float>(edges);
  result.has_outline = result.confidence >= 0.8f;
  if (result.has_outline)
    result.outline_color =
        Rgba{packed_channel(key, 0), packed_channel(key, 1), packed_channel(key, 2), packed_channel(key, 3)};
  // The count is reported even when no outline is found.
  result.edge_pixel_count = edges;
  return result;
}

}  // namespace quarvel
