// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The simplest program that does the batch's downscale, as a yardstick for its
// speed: the same decoder and PNG encoder, a whole-block detector (the greatest
// common divisor of the lengths of the runs of one colour along rows and columns)
// and one sample at each block's centre.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>

#include "engine/image/image_io.h"

namespace quarvel::bench_peer {

// The greatest common divisor of the runs of equal pixels inside the rows and the
// columns; a run that touches the image's edge may be cut and is left out. 1 where
// nothing repeats.
inline std::uint32_t whole_block(const RgbaImage& image) {
  auto at = [&](std::uint32_t x, std::uint32_t y) {
    std::uint32_t v;
    std::memcpy(&v, image.pixels.data() + (std::size_t{y} * image.width + x) * 4, 4);
    return v;
  };
  std::uint32_t g = 0;
  auto runs = [&](std::uint32_t lines, std::uint32_t length, auto pixel) {
    for (std::uint32_t line = 0; line < lines && g != 1; ++line) {
      std::uint32_t start = 0;
      for (std::uint32_t p = 1; p < length; ++p)
        if (pixel(p, line) != pixel(p - 1, line)) {
          if (start > 0) g = std::gcd(g, p - start);
          start = p;
        }
    }
  };
  runs(image.height, image.width, [&](std::uint32_t p, std::uint32_t line) { return at(p, line); });
  runs(image.width, image.height, [&](std::uint32_t p, std::uint32_t line) { return at(line, p); });
  return g == 0 ? 1 : g;
}

inline RgbaImage block_centres(const RgbaImage& image, std::uint32_t block) {
  RgbaImage out(image.width / block, image.height / block);
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x)
      out.set(x, y, image.get(x * block + block / 2, y * block + block / 2));
  return out;
}

// Reads, downscales and rewrites one PNG file in place; false on any failure.
inline bool downscale_file(const std::string& path) {
  const auto bytes = read_image_file(path);
  if (!bytes) return false;
  const auto image = decode_image(*bytes, path);
  if (!image) return false;
  const std::uint32_t block = whole_block(*image);
  const auto png = encode_png(block > 1 ? block_centres(*image, block) : *image);
  if (!png) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
  return static_cast<bool>(out);
}

}  // namespace quarvel::bench_peer
