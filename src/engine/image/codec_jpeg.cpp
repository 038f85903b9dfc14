// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG reading through the TurboJPEG API, decoded straight into RGBA (alpha 255);
// CMYK and YCCK files through TurboJPEG's CMYK output.
#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>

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

// Huffman coding spends at least one bit on each 8 x 8 block of the component sampled
// most finely (its DC code), so a byte holds at most 512 of the image's pixels.
// Arithmetic coding can spend less; it is given 64 times as many.
constexpr std::uint64_t kMaxHuffmanPixelsPerByte = 512;
constexpr std::uint64_t kMaxArithmeticPixelsPerByte = 64 * kMaxHuffmanPixelsPerByte;

// Whether the frame header (the first SOFn marker, found by walking the marker
// segments from the start) is one of arithmetic coding's: SOF9 … SOF11, SOF13 … SOF15.
bool arithmetic_coded(std::span<const std::uint8_t> data) {
  std::size_t at = 2;  // after SOI
  while (at + 4 <= data.size() && data[at] == 0xff) {
    const std::uint8_t marker = data[at + 1];
    if (marker == 0xff) {  // fill byte
      ++at;
      continue;
    }
    if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) return marker >= 0xc9;
    at += 2 + (std::size_t{data[at + 2]} << 8 | data[at + 3]);
  }
  return false;
}

// Whether TurboJPEG's warning says the data ended early: the file is cut short, and
// what it decoded is partly the decoder's grey fill.
bool ended_early(std::string_view warning) {
  constexpr std::string_view kEnd = "premature end";
  auto same = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
  return !std::ranges::search(warning, kEnd, same).empty();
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
  const std::uint64_t per_byte = arithmetic_coded(data) ? kMaxArithmeticPixelsPerByte : kMaxHuffmanPixelsPerByte;
  if (const auto least = least_bytes_for(std::uint64_t(width) * std::uint64_t(height), per_byte); data.size() < least)
    return std::unexpected(truncated_text(width, height, least, data.size()));

  RgbaImage image(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  // TurboJPEG turns CMYK and YCCK files into CMYK only; four bytes a pixel as well.
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  // LIMITSCANS refuses progressive files with absurd scan counts (a cheap DoS).
  // Plain warnings (extraneous bytes, a marker out of place) keep the decoded image,
  // as most decoders do; errors fail, and so does data that ends early.
  if (tjDecompress2(handle.get(), data.data(), data.size(), image.pixels.data(), width, width * 4, height,
                    cmyk ? TJPF_CMYK : TJPF_RGBA, TJFLAG_LIMITSCANS) != 0 &&
      (tjGetErrorCode(handle.get()) != TJERR_WARNING || ended_early(tjGetErrorStr2(handle.get()))))
    return error();
  if (cmyk) cmyk_to_rgba(image);
  return image;
}

}  // namespace quarvel::codecs
