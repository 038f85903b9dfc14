// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// JPEG files for the tests, written with TurboJPEG (the program itself never writes JPEG).
#include <turbojpeg.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/image/rgba_image.h"

namespace quarvel::test_jpeg {

// The bytes of a JPEG file of `image` (its alpha dropped) at `quality`, with 4:2:0
// chroma as common encoders write by default.
inline std::vector<std::uint8_t> jpeg_bytes(const RgbaImage& image, int quality) {
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  if (!handle ||
      tjCompress2(handle.get(), image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.width * 4),
                  static_cast<int>(image.height), TJPF_RGBA, &bytes, &size, TJSAMP_420, quality, 0) != 0)
    throw std::runtime_error(std::string("JPEG encoding failed: ") + tjGetErrorStr2(handle.get()));
  std::vector<std::uint8_t> file(bytes, bytes + size);
  tjFree(bytes);
  return file;
}

}  // namespace quarvel::test_jpeg
