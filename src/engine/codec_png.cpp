// PNG through libspng: decode straight into the RGBA buffer, encode into a
// growing vector through a write callback.
#include <algorithm>
#include <memory>

#include <spng.h>

#include "engine/codecs.h"

namespace quarvel::codecs {

namespace {

struct CtxFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<spng_ctx, CtxFree>;

// Ancillary chunks (text, ICC profiles, unknown chunks) are capped so that a small
// file cannot make the decoder hold large side data; IDAT is streamed, not cached.
constexpr std::size_t kChunkSizeLimit = 64u * 1024 * 1024;
constexpr std::size_t kChunkCacheLimit = 64u * 1024 * 1024;

std::string spng_text(int err) { return spng_strerror(err); }

int append_to_vector(spng_ctx*, void* user, void* src, std::size_t length) {
  auto* out = static_cast<Bytes*>(user);
  const auto* p = static_cast<const std::uint8_t*>(src);
  out->insert(out->end(), p, p + length);
  return 0;
}

}  // namespace

CodecResult<RgbaImage> decode_png(std::span<const std::uint8_t> data) {
  Ctx ctx(spng_ctx_new(0));
  if (!ctx) return std::unexpected(std::string("out of memory"));
  spng_set_chunk_limits(ctx.get(), kChunkSizeLimit, kChunkCacheLimit);
  if (int err = spng_set_png_buffer(ctx.get(), data.data(), data.size())) return std::unexpected(spng_text(err));

  spng_ihdr ihdr{};
  if (int err = spng_get_ihdr(ctx.get(), &ihdr)) return std::unexpected(spng_text(err));
  if (!image_fits_limit(ihdr.width, ihdr.height)) return std::unexpected(limit_text(ihdr.width, ihdr.height));

  std::size_t size = 0;
  if (int err = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return std::unexpected(spng_text(err));
  RgbaImage image(ihdr.width, ihdr.height);
  if (size != image.pixels.size()) return std::unexpected(std::string("unexpected decoded image size"));

  // RGBA8 output: palette and grey expanded, missing alpha 255, tRNS applied, and
  // 16-bit samples reduced by libspng to their high byte. No gamma is applied and
  // nothing is premultiplied, so transparent pixels keep their RGB bytes.
  if (int err = spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    return std::unexpected(spng_text(err));
  return image;
}

CodecResult<Bytes> encode_png(const RgbaImage& image) {
  Ctx ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return std::unexpected(std::string("out of memory"));
  Bytes out;
  // Sprite-like images compress well; a quarter of the raw size avoids most regrowth.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(image.pixels.size() / 4 + 1024, 64u << 20)));
  if (int err = spng_set_png_stream(ctx.get(), append_to_vector, &out)) return std::unexpected(spng_text(err));

  spng_ihdr ihdr{};
  ihdr.width = image.width;
  ihdr.height = image.height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (int err = spng_set_ihdr(ctx.get(), &ihdr)) return std::unexpected(spng_text(err));
  // Pixel art is flat colour: unfiltered rows compress smaller than adaptively
  // filtered ones and encode several times faster (previews, sheets).
  if (int err = spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING))
    return std::unexpected(spng_text(err));
  if (int err = spng_encode_image(ctx.get(), image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                                  SPNG_ENCODE_FINALIZE))
    return std::unexpected(spng_text(err));
  return out;
}

}  // namespace quarvel::codecs
