// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG reading through the TurboJPEG API, decoded straight into RGBA (alpha 255);
// CMYK and YCCK files through TurboJPEG's CMYK output.
#include <memory>

#include <turbojpeg.h>

#include "engine/image/codecs.h"

namespace quarvel::codecs {

namespace {

// CMYK as these files store it (Adobe's inverted form: 255 is no ink) to RGB, the
// plain formula that needs no colour profile: R = C × K / 255, and so on.
void cmyk_to_rgba(RgbaImage& image) {
  std::uint8_t* p = image.pixels.data();
  for (std::uint64_t i = 0, n = image.pixel_count(); i < n; ++i, p += 4) {
    const unsigned k = p[3];
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((p[c] * k + 127) / 255);
    p[3] = 255;
  }
}

}  // namespace

CodecResult<RgbaImage> decode_jpeg(std::span<const std::uint8_t> data) {
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
  if (!handle) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  auto error = [&] { return std::unexpected(std::string(tjGetErrorStr2(handle.get()))); };

  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data.data(), data.size(), &width, &height, &subsamp, &colorspace) != 0)
    return error();
  if (width <= 0 || height <= 0) return std::unexpected(std::string("invalid JPEG image size"));
  if (!image_fits_limit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
    return std::unexpected(limit_text(width, height));

  RgbaImage image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  // TurboJPEG turns CMYK and YCCK files into CMYK only; four bytes a pixel as well.
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  // LIMITSCANS refuses progressive files with absurd scan counts (a cheap DoS).
  // Plain warnings (e.g. premature end of data) keep the decoded image, as most
  // decoders do; only errors fail.
  if (tjDecompress2(handle.get(), data.data(), data.size(), image.pixels.data(), width, width * 4, height,
                    cmyk ? TJPF_CMYK : TJPF_RGBA, TJFLAG_LIMITSCANS) != 0 &&
      tjGetErrorCode(handle.get()) != TJERR_WARNING)
    return error();
  if (cmyk) cmyk_to_rgba(image);
  return image;
}

}  // namespace quarvel::codecs
