// SPDX-License-Identifier: GPL-3.0-or-later
// WebP through libwebp: decode into the RGBA buffer, write lossless keeping the
// exact RGB under transparent pixels.
#include <webp/decode.h>
#include <webp/encode.h>

#include "engine/image/codecs.h"

namespace quarvel::codecs {

namespace {

// Turns a libwebp decoder status into the codec's text. decode_webp calls it only for statuses
// other than VP8_STATUS_OK.
std::string status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OK: return "ok";
    case VP8_STATUS_OUT_OF_MEMORY: return "WebP decoder: out of memory";
    case VP8_STATUS_INVALID_PARAM: return "WebP decoder: invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "WebP decoder: invalid or corrupt data";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "WebP decoder: unsupported feature (e.g. animation)";
    case VP8_STATUS_SUSPENDED: return "WebP decoder: decoding suspended";
    case VP8_STATUS_USER_ABORT: return "WebP decoder: decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "WebP decoder: not enough data (truncated file)";
  }
  // Reached for a value outside the enumerators listed above.
  return "WebP decoder: unknown error";
}

// Also used with codes this file picks itself (invalid configuration, bad dimension, out of
// memory), so checks made before encoding share the library's wording.
std::string encoding_error_text(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_OK: return "ok";
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "WebP encoder: out of memory";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "WebP encoder: out of memory for the bitstream";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "WebP encoder: null parameter";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "WebP encoder: invalid configuration";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "WebP encoder: image dimensions must be 1 to 16383 pixels";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "WebP encoder: partition 0 overflow";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "WebP encoder: partition overflow";
    case VP8_ENC_ERROR_BAD_WRITE: return "WebP encoder: write failed";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "WebP encoder: file too big";
    case VP8_ENC_ERROR_USER_ABORT: return "WebP encoder: aborted";
    case VP8_ENC_ERROR_LAST: break;
  }
  return "WebP encoder: unknown error";
}

// The encoder's output callback. custom_ptr is set to the output vector in encode_webp_lossless,
// and returning 1 tells libwebp the write succeeded, so encoding goes on.
int append_to_vector(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  auto* out = static_cast<Bytes*>(picture->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

// The most pixels a WebP file holds in a byte, about five times what the library's
// own encoder packs into a lossless file of one colour (26,000 at 16383 x 16383;
// lossy files hold about 560): more is a header that its bytes cannot fill.
constexpr std::uint64_t kMaxPixelsPerByte = 128 * 1024;

}  // namespace

// Reads only the header first and refuses oversized or too-short files before any pixel buffer
// exists. It then decodes straight into the image's own buffer, so no copy follows. Example: at
// 16383 x 16383 there are 268,402,689 pixels, and dividing by 131,072 per byte and rounding up
// needs at least 2,048 bytes.
CodecResult<RgbaImage> decode_webp(std::span<const std::uint8_t> data) {
  WebPDecoderConfig config;
  // Returns false when the headers' ABI version does not match the linked library.
  if (!WebPInitDecoderConfig(&config)) return std::unexpected(std::string("WebP decoder: version mismatch"));
  // Fills config.input (width, height and other features) from the bitstream header without
  // decoding pixels.
  if (auto status = WebPGetFeatures(data.data(), data.size(), &config.input); status != VP8_STATUS_OK)
    return std::unexpected(status_text(status));
  const auto width = static_cast<std::uint32_t>(config.input.width);
  const auto height = static_cast<std::uint32_t>(config.input.height);
  if (!image_fits_limit(width, height)) return std::unexpected(limit_text(width, height));
  if (const auto least = least_bytes_for(std::uint64_t{width} * height, kMaxPixelsPerByte); data.size() < least)
    return std::unexpected(truncated_text(width, height, least, data.size()));

  RgbaImage image(width, height);
  config.output.colorspace = MODE_RGBA;  // straight (not premultiplied) alpha
  // The decoder writes into the caller's buffer rather than allocating its own. size bounds how
  // much it may write, and stride is one row of four-byte RGBA pixels.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.pixels.data();
  config.output.u.RGBA.stride = static_cast<int>(width * 4);
  config.output.u.RGBA.size = image.pixels.size();
  VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
  // With external memory this frees only what the decoder allocated itself, never image.pixels. It
  // runs on both outcomes before the status is checked.
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return std::unexpected(status_text(status));
  return image;
}

// The steps run in this order: configure, validate, check dimensions, set up the picture, import,
// encode. Once the import may have allocated, every path frees the picture.
CodecResult<Bytes> encode_webp_lossless(const RgbaImage& image) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) return std::unexpected(std::string("WebP encoder: version mismatch"));
  config.lossless = 1;
  config.exact = 1;  // keep RGB under alpha 0, so a write-back loses nothing
  if (!WebPValidateConfig(&config)) return std::unexpected(encoding_error_text(VP8_ENC_ERROR_INVALID_CONFIGURATION));

  // Checked here so the text matches the library's own bad-dimension error and the int casts below
  // stay in range.
  if (image.width == 0 || image.height == 0 || image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
    return std::unexpected(encoding_error_text(VP8_ENC_ERROR_BAD_DIMENSION));

  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return std::unexpected(std::string("WebP encoder: version mismatch"));
  // Lossless encoding works on ARGB samples, so the import keeps ARGB rather than converting to
  // YUV.
  picture.use_argb = 1;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  Bytes out;
  picture.writer = append_to_vector;
  picture.custom_ptr = &out;
  if (!WebPPictureImportRGBA(&picture, image.pixels.data(), static_cast<int>(image.width * 4))) {
    WebPPictureFree(&picture);
    return std::unexpected(encoding_error_text(VP8_ENC_ERROR_OUT_OF_MEMORY));
  }
  const bool ok = WebPEncode(&config, &picture) != 0;
  // Read before WebPPictureFree, which clears the picture.
  const WebPEncodingError error = picture.error_code;
  WebPPictureFree(&picture);
  if (!ok) return std::unexpected(encoding_error_text(error));
  return out;
}

}  // namespace quarvel::codecs
