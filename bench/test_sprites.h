// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The benchmarks' sprites, made by the test images' generators from fixed seeds,
// drawn at any size.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/image/image_io.h"
#include "scale_test_images.h"

namespace quarvel::bench_sprites {

using namespace quarvel::test_images;

// One sprite of the set: a game sprite of the test images (a banded blob with an
// outline on transparent ground) or opaque art of random colours.
struct SpriteKind {
  bool shaped;
  std::uint32_t seed;
  std::uint32_t width, height;  // its native size in the set
  RgbaImage draw(std::uint32_t w, std::uint32_t h) const {
    return shaped ? shaped_sprite(w, h, seed) : sprite(w, h, seed);
  }
  RgbaImage draw() const { return draw(width, height); }
};

// 160 game sprites of 8 to 64 pixels a side and 32 pieces of opaque art of 2 to 40,
// sizes drawn from a fixed seed.
inline std::vector<SpriteKind> sprite_kinds() {
  std::mt19937 rng(19);
  auto side = [&](std::uint32_t lo, std::uint32_t hi) {
    return lo + static_cast<std::uint32_t>(rng() % (hi - lo + 1));
  };
  std::vector<SpriteKind> list;
  for (std::uint32_t seed = 1; seed <= 160; ++seed) {
    const std::uint32_t w = side(8, 64), h = side(8, 64);
    list.push_back({true, seed, w, h});
  }
  for (std::uint32_t seed = 1; seed <= 32; ++seed) {
    const std::uint32_t w = side(2, 40), h = side(1, 40);
    list.push_back({false, seed, w, h});
  }
  return list;
}

// The sprite kinds a benchmark's arguments ask for: all, or with "--sprites N" the first
// N. Prints the usage and gives nothing for any other arguments.
inline std::optional<std::vector<SpriteKind>> sprite_kinds_from_args(int argc, char** argv, const char* program) {
  std::vector<SpriteKind> kinds = sprite_kinds();
  if (argc == 3 && std::string(argv[1]) == "--sprites") {
    kinds.resize(std::min<std::size_t>(kinds.size(), std::strtoul(argv[2], nullptr, 10)));
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--sprites N]\n", program);
    return std::nullopt;
  }
  return kinds;
}

}  // namespace quarvel::bench_sprites
