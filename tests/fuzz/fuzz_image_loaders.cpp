// SPDX-License-Identifier: GPL-3.0-or-later
// The image loaders on any bytes. The first byte picks the extension, which picks
// the decoder; the rest is the file. An image that decodes must hold exactly its
// pixels, and (when small) come back the same through the PNG writer and reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "engine/image/image_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const char* const kNames[] = {"a.png", "a.jpg", "a.webp", "a.bmp", "a.gif", "a.tga", "a.pnm", "a.jpeg"};
  if (size == 0) return 0;
  const std::string name = kNames[data[0] % 8];
  auto image = quarvel::decode_image(std::span(data + 1, size - 1), name);
  if (!image) return 0;
  if (image->pixels.size() != std::size_t{image->width} * image->height * 4) std::abort();
  if (std::size_t{image->width} * image->height > 1 << 16) return 0;
  auto png = quarvel::encode_png(*image);
  if (!png) std::abort();
  auto again = quarvel::decode_image(*png, "again.png");
  if (!again || again->width != image->width || again->height != image->height || again->pixels != image->pixels)
    std::abort();
  return 0;
}
