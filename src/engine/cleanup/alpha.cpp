// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/cleanup/alpha.h"

#include <array>
#include <cstddef>

namespace quarvel {

void apply_alpha_cutoffs(RgbaImage& image, const AlphaSettings& settings) {
  // One table read per pixel replaces the comparisons, and the table is built once.
  std::array<std::uint8_t, 256> map{};
  for (int a = 0; a < 256; ++a) {
    // The low cut-off is checked first, so with low_cutoff 10 and high_min 5, alpha 7 becomes 0.
    if (a < settings.low_cutoff)
      map[a] = 0;
    else if (settings.high_min <= a && a <= settings.high_max)
      map[a] = 255;
    else
      map[a] = static_cast<std::uint8_t>(a);
  }
  std::uint8_t* p = image.pixels.data();
  // Starting at 3 with step 4 visits alpha bytes only.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) p[i] = map[p[i]];
}

}  // namespace quarvel
