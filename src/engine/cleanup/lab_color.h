// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// sRGB ↔ CIE Lab (D65) in single precision, with the constants the colour merge
// and the outline detector are defined by.
#include <cmath>
#include <cstdint>

#include "engine/image/rgba_image.h"

namespace quarvel {

struct Lab {
  float l = 0;
  float a = 0;
  float b = 0;
  bool operator==(const Lab&) const = default;
};

Lab srgb_to_lab(std::uint8_t r, std::uint8_t g, std::uint8_t b);
// Back to bytes: linear values clamped to [0, 1], then rounded half away from zero.
Rgb lab_to_srgb(const Lab& lab);

// Squared Euclidean distance in single precision, summed in the order L, a, b.
inline float lab_distance_squared(const Lab& x, const Lab& y) {
  const float dl = x.l - y.l;
  const float da = x.a - y.a;
  const float db = x.b - y.b;
  return dl * dl + da * da + db * db;
}

inline float lab_distance(const Lab& x, const Lab& y) { return std::sqrt(lab_distance_squared(x, y)); }

}  // namespace quarvel
