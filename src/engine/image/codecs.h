// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The per-format decoders and encoders behind load_image/save_image. Each returns
// the codec's own error text; image_io wraps it in the application's messages.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/parallel/parallel_for.h"
#include "engine/image/rgba_image.h"

namespace quarvel::codecs {

template <class T>
using CodecResult = std::expected<T, std::string>;
using Bytes = std::vector<std::uint8_t>;

enum class ImageFormat { Png, Jpeg, WebP, Bmp, Gif, Tga, Pnm };

// The format named by the path's extension (case-insensitive), or the codec's
// unknown-format text when there is no extension or an unknown one.
CodecResult<ImageFormat> format_from_path(std::string_view path);

// The name the codec uses for a format in its messages ("Jpeg", "Png", ...).
std::string_view format_name(ImageFormat format);

// Text for an image whose RGBA buffer would pass kMaxImageBytes.
std::string limit_text(std::uint64_t width, std::uint64_t height);
// Text for a file of `held` bytes that cannot hold its width × height pixels in fewer than `least`.
std::string truncated_text(std::uint64_t width, std::uint64_t height, std::uint64_t least, std::uint64_t held);
// The fewest bytes that hold `amount` (pixels, or bytes once inflated) where a codec
// packs at most `per_byte` of them in a byte: a file shorter than this is refused
// before its pixels' buffer is made.
constexpr std::uint64_t least_bytes_for(std::uint64_t amount, std::uint64_t per_byte) {
  return (amount + per_byte - 1) / per_byte;
}

CodecResult<RgbaImage> decode_png(std::span<const std::uint8_t> data);
CodecResult<RgbaImage> decode_jpeg(std::span<const std::uint8_t> data);
CodecResult<RgbaImage> decode_webp(std::span<const std::uint8_t> data);
// BMP, GIF (first frame), TGA and PNM through stb_image, after checking that the
// content's signature fits `format` (stb itself would sniff any format).
CodecResult<RgbaImage> decode_stb(std::span<const std::uint8_t> data, ImageFormat format);

// Unfiltered 8-bit RGBA rows, deflated in strips of whole rows that run on
// several threads with Execution::Parallel; the bytes are the same either way.
CodecResult<Bytes> encode_png(const RgbaImage& image, Execution execution);
CodecResult<Bytes> encode_webp_lossless(const RgbaImage& image);
CodecResult<Bytes> encode_bmp(const RgbaImage& image);
CodecResult<Bytes> encode_tga(const RgbaImage& image);

}  // namespace quarvel::codecs
