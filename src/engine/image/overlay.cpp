// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cstring>

#include "engine/image/image_io.h"

namespace quarvel {

namespace {

// Cut toward zero, then held within a byte (float rounding can land a hair above 255).
inline std::uint8_t cut_to_byte(float value) {
  int v = static_cast<int>(value);
  return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// Source over with straight alpha, in 32-bit float, in exactly this order.
inline void blend(std::uint8_t* c, const std::uint8_t* t) {
  const float fa = static_cast<float>(t[3]) / 255.0f;
  const float ca = static_cast<float>(c[3]) / 255.0f;
  const float oa = (fa + ca) - fa * ca;
  for (int k = 0; k < 3; ++k) {
    const float ck = static_cast<float>(c[k]) / 255.0f;
    const float tk = static_cast<float>(t[k]) / 255.0f;
    c[k] = cut_to_byte(((ck * ca) * (1.0f - fa) + tk * fa) / oa * 255.0f);
  }
  c[3] = cut_to_byte(oa * 255.0f);
}

}  // namespace

void overlay(RgbaImage& canvas, const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  if (x >= canvas.width || y >= canvas.height) return;
  // A buffer that breaks the size invariant would be read or written out of bounds.
  if (canvas.pixels.size() != canvas.pixel_count() * 4 || image.pixels.size() != image.pixel_count() * 4) return;
  // 64-bit so x + image.width cannot wrap.
  const std::uint64_t cols = std::min<std::uint64_t>(image.width, std::uint64_t{canvas.width} - x);
  const std::uint64_t rows = std::min<std::uint64_t>(image.height, std::uint64_t{canvas.height} - y);
  for (std::uint64_t row = 0; row < rows; ++row) {
    std::uint8_t* c = canvas.at(x, static_cast<std::uint32_t>(y + row));
    const std::uint8_t* t = image.at(0, static_cast<std::uint32_t>(row));
    for (std::uint64_t col = 0; col < cols; ++col, c += 4, t += 4) {
      if (t[3] == 0) continue;
      if (t[3] == 255) {
        std::memcpy(c, t, 4);
        continue;
      }
      blend(c, t);
    }
  }
}

}  // namespace quarvel
