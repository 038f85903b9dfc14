// JPEG reading through the TurboJPEG API, decoded straight into RGBA (alpha 255).
#include <memory>

#include <turbojpeg.h>

#include "engine/codecs.h"

namespace quarvel::codecs {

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
  // LIMITSCANS refuses progressive files with absurd scan counts (a cheap DoS).
  // Plain warnings (e.g. premature end of data) keep the decoded image, as most
  // decoders do; only errors fail.
  if (tjDecompress2(handle.get(), data.data(), data.size(), image.pixels.data(), width, width * 4, height,
                    TJPF_RGBA, TJFLAG_LIMITSCANS) != 0 &&
      tjGetErrorCode(handle.get()) != TJERR_WARNING)
    return error();
  return image;
}

}  // namespace quarvel::codecs
