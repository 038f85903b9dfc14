// SPDX-License-Identifier: GPL-3.0-or-later
// PNG decoding through libspng, straight into the RGBA buffer. Encoding is our
// own: unfiltered rows deflated in independent strips (so a large image can use
// every core), stitched into one zlib stream and written as IDAT chunks.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <spng.h>

#include "engine/image/codecs.h"
#include "engine/parallel/parallel_for.h"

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
// Deflate makes at most 1032 bytes of one (a run of 258 bytes in two bits).
constexpr std::uint64_t kMaxInflateRatio = 1032;

// Bytes of the image's samples packed as the file stores them, filter bytes aside:
// the least that its compressed data must inflate to.
std::uint64_t packed_sample_bytes(const spng_ihdr& ihdr) {
  const std::uint64_t channels = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                                 : ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                 : ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                                                                                      : 1;
  return (std::uint64_t{ihdr.width} * ihdr.height * channels * ihdr.bit_depth + 7) / 8;
}

std::string spng_text(int err) { return spng_strerror(err); }

// Raw input of each strip: whole rows, about this many bytes. The split depends
// on the image alone, so the file is the same however many threads encode it.
constexpr std::uint64_t kStripBytes = 256 * 1024;
// Deflate's window: each strip is primed with this much of the input before it.
constexpr std::uint64_t kWindowBytes = 32 * 1024;
// Strips compressed before their output is written out, bounding the memory held.
constexpr std::size_t kStripsPerBatch = 64;
constexpr std::size_t kIdatBytes = 1024 * 1024;
// zlib takes sizes as 32-bit counts; larger spans are fed in pieces.
constexpr std::size_t kZlibPiece = 1u << 30;

// The unfiltered scanlines as one logical stream: each row is a filter byte 0
// followed by the row's RGBA bytes.
struct RawRows {
  const RgbaImage& image;
  std::uint64_t row_bytes;

  std::uint64_t size() const { return row_bytes * image.height; }

  // Copies raw bytes [begin, begin + length) into `out`.
  void copy(std::uint64_t begin, std::uint64_t length, std::uint8_t* out) const {
    while (length > 0) {
      const std::uint64_t row = begin / row_bytes, column = begin % row_bytes;
      std::uint64_t take = std::min(length, row_bytes - column);
      std::uint64_t from = column;
      if (column == 0) {
        *out++ = 0;
        --take;
        from = 1;
        --length;
        ++begin;
      }
      std::memcpy(out, image.pixels.data() + row * (row_bytes - 1) + (from - 1), take);
      out += take;
      begin += take;
      length -= take;
    }
  }
};

struct DeflateEnd {
  void operator()(z_stream* z) const {
    deflateEnd(z);
    delete z;
  }
};
using Deflater = std::unique_ptr<z_stream, DeflateEnd>;

CodecResult<Deflater> new_raw_deflater() {
  auto* z = new z_stream{};
  // Raw deflate (negative window bits): the strips share one zlib header and trailer.
  if (int rc = deflateInit2(z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY); rc != Z_OK) {
    std::string text = z->msg ? z->msg : (rc == Z_MEM_ERROR ? "out of memory" : "deflate initialisation failed");
    delete z;
    return std::unexpected(std::move(text));
  }
  return Deflater(z);
}

// Deflates all of `in` into `scratch` (grown as needed, kept for the next strip)
// and ends with `flush`: Z_SYNC_FLUSH leaves the stream open on a byte boundary
// so the next strip's output can follow directly. Returns the bytes produced.
CodecResult<std::size_t> deflate_all(z_stream& z, std::span<const std::uint8_t> in, int flush, Bytes& scratch) {
  const auto bound = static_cast<std::size_t>(deflateBound(&z, in.size())) + 64;
  if (scratch.size() < bound) scratch.resize(bound);
  z.next_in = in.data();
  z.avail_in = 0;
  std::size_t in_left = in.size(), produced = 0;
  for (;;) {
    if (z.avail_in == 0 && in_left > 0) {
      z.avail_in = static_cast<uInt>(std::min(in_left, kZlibPiece));
      in_left -= z.avail_in;
    }
    if (produced == scratch.size()) scratch.resize(scratch.size() * 2);
    z.next_out = scratch.data() + produced;
    z.avail_out = static_cast<uInt>(std::min(scratch.size() - produced, kZlibPiece));
    const int mode = in_left > 0 ? Z_NO_FLUSH : flush;
    const int rc = deflate(&z, mode);
    produced = static_cast<std::size_t>(z.next_out - scratch.data());
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(std::string(z.msg ? z.msg : "deflate failed"));
    if (mode == Z_SYNC_FLUSH && z.avail_in == 0 && z.avail_out != 0) break;
  }
  return produced;
}

struct StripOutput {
  Bytes deflated;
  uLong adler = 0;
  std::uint64_t raw_size = 0;
  std::string error;
};

// Buffers one thread reuses from strip to strip.
struct StripScratch {
  Bytes input;   // the primed window, then the strip's raw bytes
  Bytes output;  // deflate's output before it is copied out at its real size
};

// Deflates raw bytes [begin, end) after priming the window with the bytes just
// before them, as the decoder will have seen them.
void encode_strip(const RawRows& raw, std::uint64_t begin, std::uint64_t end, bool last, z_stream& z,
                  StripScratch& scratch, StripOutput& result) {
  if (deflateReset(&z) != Z_OK) {
    result.error = "deflate reset failed";
    return;
  }
  const std::uint64_t window = std::min(begin, kWindowBytes);
  const std::uint64_t length = end - begin;
  if (scratch.input.size() < window + length) scratch.input.resize(window + length);
  raw.copy(begin - window, window + length, scratch.input.data());
  if (window > 0 && deflateSetDictionary(&z, scratch.input.data(), static_cast<uInt>(window)) != Z_OK) {
    result.error = "setting the deflate dictionary failed";
    return;
  }
  const std::span<const std::uint8_t> input(scratch.input.data() + window, length);
  result.raw_size = length;
  result.adler = 1;
  for (std::size_t at = 0; at < input.size(); at += kZlibPiece)
    result.adler = adler32(result.adler, input.data() + at, static_cast<uInt>(std::min(input.size() - at, kZlibPiece)));
  auto produced = deflate_all(z, input, last ? Z_FINISH : Z_SYNC_FLUSH, scratch.output);
  if (!produced) {
    result.error = std::move(produced.error());
    return;
  }
  result.deflated.assign(scratch.output.begin(), scratch.output.begin() + static_cast<std::ptrdiff_t>(*produced));
}

void put_be32(Bytes& out, std::uint32_t v) {
  const std::uint8_t bytes[4] = {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
  out.insert(out.end(), bytes, bytes + 4);
}

// Appends one chunk: length, type, data, CRC-32 of type and data.
void put_chunk(Bytes& out, const char (&type)[5], std::span<const std::uint8_t> data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + type_at, static_cast<uInt>(4 + data.size()))));
}

// Writes the zlib stream straight into the file as IDAT chunks of kIdatBytes,
// each length and CRC filled in when its chunk is full or the stream ends.
class IdatWriter {
 public:
  explicit IdatWriter(Bytes& out) : out_(out) {}
  void write(std::span<const std::uint8_t> data) {
    while (!data.empty()) {
      if (!open_) {
        put_be32(out_, 0);
        type_at_ = out_.size();
        out_.insert(out_.end(), {'I', 'D', 'A', 'T'});
        open_ = true;
      }
      const std::size_t take = std::min(data.size(), kIdatBytes - filled());
      out_.insert(out_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
      data = data.subspan(take);
      if (filled() == kIdatBytes) close();
    }
  }
  void close() {
    if (!open_) return;
    const auto length = static_cast<std::uint32_t>(filled());
    for (int k = 0; k < 4; ++k) out_[type_at_ - 4 + k] = static_cast<std::uint8_t>(length >> (24 - 8 * k));
    put_be32(out_, static_cast<std::uint32_t>(crc32(0, out_.data() + type_at_, 4 + length)));
    open_ = false;
  }

 private:
  std::size_t filled() const { return out_.size() - type_at_ - 4; }

  Bytes& out_;
  std::size_t type_at_ = 0;
  bool open_ = false;
};

CodecResult<Bytes> encode_png_strips(const RgbaImage& image, Execution execution) {
  const RawRows raw{image, std::uint64_t{image.width} * 4 + 1};
  const std::uint64_t rows_per_strip = std::max<std::uint64_t>(1, kStripBytes / raw.row_bytes);
  const std::uint64_t strip_count = (image.height + rows_per_strip - 1) / rows_per_strip;

  Bytes out;
  // Sprite-like images compress well; a quarter of the raw size avoids most regrowth.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(raw.size() / 4 + 1024, 64u << 20)));
  const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out.insert(out.end(), signature, signature + 8);
  Bytes ihdr;
  put_be32(ihdr, image.width);
  put_be32(ihdr, image.height);
  const std::uint8_t ihdr_tail[5] = {8, 6, 0, 0, 0};  // 8-bit RGBA, deflate, filter method 0, no interlace
  ihdr.insert(ihdr.end(), ihdr_tail, ihdr_tail + 5);
  put_chunk(out, "IHDR", ihdr);

  IdatWriter idat(out);
  const std::uint8_t zlib_header[2] = {0x78, 0x9c};  // deflate, 32 KiB window, default level
  idat.write(zlib_header);
  uLong adler = adler32(0, nullptr, 0);
  std::vector<StripOutput> strips;
  for (std::uint64_t first = 0; first < strip_count; first += kStripsPerBatch) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kStripsPerBatch, strip_count - first));
    strips.assign(count, StripOutput{});
    parallel_ranges(count, 1, execution, [&](std::size_t range_begin, std::size_t range_end) {
      auto deflater = new_raw_deflater();
      if (!deflater) {
        for (std::size_t i = range_begin; i < range_end; ++i) strips[i].error = deflater.error();
        return;
      }
      StripScratch scratch;
      for (std::size_t i = range_begin; i < range_end; ++i) {
        const std::uint64_t strip = first + i;
        const std::uint64_t begin = strip * rows_per_strip * raw.row_bytes;
        const std::uint64_t end = std::min(raw.size(), begin + rows_per_strip * raw.row_bytes);
        encode_strip(raw, begin, end, strip + 1 == strip_count, **deflater, scratch, strips[i]);
      }
    });
    for (StripOutput& strip : strips) {
      if (!strip.error.empty()) return std::unexpected(std::move(strip.error));
      idat.write(strip.deflated);
      adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.raw_size));
      Bytes().swap(strip.deflated);
    }
  }
  Bytes trailer;
  put_be32(trailer, static_cast<std::uint32_t>(adler));
  idat.write(trailer);
  idat.close();
  put_chunk(out, "IEND", {});
  return out;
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
  // A file too short to hold its pixels is refused before their buffer is made: a
  // few hostile bytes must not claim hundreds of megabytes and seconds of work.
  if (const std::uint64_t least = least_bytes_for(packed_sample_bytes(ihdr), kMaxInflateRatio); data.size() < least)
    return std::unexpected(truncated_text(ihdr.width, ihdr.height, least, data.size()));

  std::size_t size = 0;
  if (int err = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) return std::unexpected(spng_text(err));
  RgbaImage image(ihdr.width, ihdr.height);
  if (size != image.pixels.size()) return std::unexpected(std::string("unexpected decoded image size"));

  // RGBA8 output: palette and grey expanded, missing alpha 255, tRNS applied, and
  // 16-bit samples reduced by libspng to their high byte. No gamma is applied and
  // nothing is premultiplied, so transparent pixels keep their RGB bytes.
  if (int err = spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
    return std::unexpected(spng_text(err));
  // The decoder stops once the pixels are in, before the checksum of the chunk that
  // ends them: reading on to the end checks it (a damaged file is refused).
  if (int err = spng_decode_chunks(ctx.get())) return std::unexpected(spng_text(err));
  return image;
}

CodecResult<Bytes> encode_png(const RgbaImage& image, Execution execution) {
  // PNG limits each dimension to 2^31 - 1; libspng's texts for the refusal.
  if (image.width == 0 || image.width > 0x7fffffffu) return std::unexpected(std::string("invalid image width"));
  if (image.height == 0 || image.height > 0x7fffffffu) return std::unexpected(std::string("invalid image height"));
  if (image.pixels.size() != image.pixel_count() * 4)
    return std::unexpected(std::string("the pixel buffer does not match the image size"));
  try {
    return encode_png_strips(image, execution);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
}

}  // namespace quarvel::codecs
