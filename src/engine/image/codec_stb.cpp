// SPDX-License-Identifier: GPL-3.0-or-later
// BMP, GIF, TGA and PNM reading and BMP, TGA writing through stb_image and
// stb_image_write (implementation in Debian's libstb).
#include <climits>
#include <cstring>
#include <memory>

#include <stb_image.h>
#include <stb_image_write.h>

#include "engine/image/codecs.h"

namespace quarvel::codecs {

namespace {

bool starts_with(std::span<const std::uint8_t> data, std::string_view magic) {
  return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
}

// stb picks its decoder from the content, so the content must first be shown to
// be of the format the extension names.
bool signature_fits(std::span<const std::uint8_t> data, ImageFormat format) {
  switch (format) {
    case ImageFormat::Bmp: return starts_with(data, "BM");
    case ImageFormat::Gif: return starts_with(data, "GIF87a") || starts_with(data, "GIF89a");
    case ImageFormat::Pnm: return data.size() >= 2 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6';
    case ImageFormat::Tga:
      // TGA has no magic number: colour-map type 0 or 1 and a known image type.
      // A colour-map type byte of 0/1 also rules out every signature stb knows.
      return data.size() >= 18 && data[1] <= 1 &&
             (data[2] == 1 || data[2] == 2 || data[2] == 3 || data[2] == 9 || data[2] == 10 || data[2] == 11);
    default: return false;
  }
}

std::uint32_t little_endian(std::span<const std::uint8_t> data, std::size_t at, std::size_t bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes; i-- > 0;) value = value << 8 | (at + i < data.size() ? data[at + i] : 0);
  return value;
}

// The fewest bytes that can hold the pixels a header promises (0 where nothing can be
// said). stb reads past the end of a raw file as zeros, so a few bytes would otherwise
// pass for a huge black image, and a GIF's few bytes could claim a huge screen.
std::uint64_t least_pixel_bytes(std::span<const std::uint8_t> data, ImageFormat format, std::uint64_t width,
                                std::uint64_t height, int channels) {
  switch (format) {
    case ImageFormat::Bmp: {
      const bool core_header = little_endian(data, 14, 4) == 12;
      const std::uint64_t bits = little_endian(data, core_header ? 24 : 28, 2);
      const std::uint32_t compression = core_header ? 0 : little_endian(data, 30, 4);
      // Uncompressed rows or bit fields, each row padded to four bytes; stb reads no RLE.
      if (compression != 0 && compression != 3 && compression != 6) return 0;
      return (width * bits + 31) / 32 * 4 * height;
    }
    case ImageFormat::Pnm: {
      const int sample_bytes = stbi_is_16_bit_from_memory(data.data(), static_cast<int>(data.size())) ? 2 : 1;
      return width * height * static_cast<std::uint64_t>(channels * sample_bytes);
    }
    case ImageFormat::Tga: {
      const std::uint64_t pixel_bytes = (data[16] + 7u) / 8;
      if (data[2] <= 3) return width * height * pixel_bytes;
      // Run-length packets: a header byte and one pixel for up to 128 pixels.
      return (width * height + 127) / 128 * (1 + pixel_bytes);
    }
    case ImageFormat::Gif:
      // LZW codes are at least 3 bits and none stands for more than 4096 pixels.
      // The whole logical screen counts: the decoder fills all of it.
      return least_bytes_for(width * height, 4096 * 8 / 3);
    default: return 0;
  }
}

std::string stb_text() {
  const char* reason = stbi_failure_reason();
  return reason ? reason : "unknown error";
}

void append_to_vector(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

using StbWriter = int (*)(stbi_write_func*, void*, int, int, int, const void*);

CodecResult<Bytes> encode_with(StbWriter writer, const RgbaImage& image, ImageFormat format) {
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX || image.height > INT_MAX)
    return std::unexpected(std::string(format_name(format)) +
                           " encoder: image dimensions must be 1 to 2147483647 pixels");
  Bytes out;
  out.reserve(static_cast<std::size_t>(image.pixels.size() + 1024));
  if (!writer(append_to_vector, &out, static_cast<int>(image.width), static_cast<int>(image.height), 4,
              image.pixels.data()))
    return std::unexpected(std::string(format_name(format)) + " encoder failed");
  return out;
}

}  // namespace

CodecResult<RgbaImage> decode_stb(std::span<const std::uint8_t> data, ImageFormat format) {
  if (!signature_fits(data, format))
    return std::unexpected(std::string("The file is not a valid ") + std::string(format_name(format)) + " image");
  if (data.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(std::string("file too large"));
  const auto* bytes = reinterpret_cast<const stbi_uc*>(data.data());
  const int length = static_cast<int>(data.size());

  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(bytes, length, &width, &height, &channels)) return std::unexpected(stb_text());
  // stb's BMP header reader gives a top-down file (rows stored first to last) a
  // negative height; its loader reads those rows the right way up.
  if (format == ImageFormat::Bmp && height < 0 && height != INT_MIN) height = -height;
  if (width <= 0 || height <= 0) return std::unexpected(std::string("invalid image size"));
  if (!image_fits_limit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
    return std::unexpected(limit_text(width, height));
  if (const auto least = least_pixel_bytes(data, format, width, height, channels); data.size() < least)
    return std::unexpected(truncated_text(width, height, least, data.size()));

  // stb owns its buffer, so one copy into the image is unavoidable here; 16-bit
  // PNM samples are reduced by stb to their high byte.
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load_from_memory(bytes, length, &width, &height, &channels, 4),
                                                   stbi_image_free);
  if (!pixels) return std::unexpected(stb_text());
  if (!image_fits_limit(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
    return std::unexpected(limit_text(width, height));
  const auto* begin = pixels.get();
  return RgbaImage(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                   std::vector<std::uint8_t>(begin, begin + std::uint64_t(width) * height * 4));
}

CodecResult<Bytes> encode_bmp(const RgbaImage& image) {
  return encode_with(stbi_write_bmp_to_func, image, ImageFormat::Bmp);  // 32-bit with alpha
}

CodecResult<Bytes> encode_tga(const RgbaImage& image) {
  return encode_with(stbi_write_tga_to_func, image, ImageFormat::Tga);  // stb's default: RLE
}

}  // namespace quarvel::codecs
