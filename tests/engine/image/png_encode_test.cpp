// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/image/codecs.h"
#include "engine/image/image_io.h"

namespace quarvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

struct Chunk {
  std::string type;
  std::size_t data_at;
  std::uint32_t length;
};

// The file's chunks in order; fails the test on a framing error.
std::vector<Chunk> chunks_of(const Bytes& png) {
  std::vector<Chunk> chunks;
  const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(png.size() >= 8 && std::equal(signature.begin(), signature.end(), png.begin()));
  for (std::size_t at = 8; at < png.size();) {
    if (at + 12 > png.size()) {
      ADD_FAILURE() << "truncated chunk at " << at;
      break;
    }
    const std::uint32_t length = be32(png, at);
    chunks.push_back({std::string(png.begin() + at + 4, png.begin() + at + 8), at + 8, length});
    at += 12 + std::size_t{length};
    EXPECT_LE(at, png.size());
  }
  return chunks;
}

RgbaImage noise(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::mt19937 rng(seed);
  RgbaImage image(width, height);
  for (auto& byte : image.pixels) byte = static_cast<std::uint8_t>(rng());
  return image;
}

// Incompressible rows make the file span several strips and several IDAT chunks;
// the widths give rows of awkward lengths, one of them longer than a whole strip.
TEST(PngEncode, LargeImagesRoundTripAndEncodeTheSameOnAnyThreads) {
  struct Case {
    std::uint32_t width, height;
  };
  for (const Case c : {Case{1021, 300}, Case{70001, 4}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const RgbaImage image = noise(c.width, c.height, c.width);
    auto sequential = codecs::encode_png(image, Execution::Sequential);
    auto parallel = codecs::encode_png(image, Execution::Parallel);
    ASSERT_TRUE(sequential) << sequential.error();
    ASSERT_TRUE(parallel) << parallel.error();
    EXPECT_TRUE(*sequential == *parallel);

    const auto chunks = chunks_of(*sequential);
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    ASSERT_EQ(chunks.front().length, 13u);
    EXPECT_EQ(be32(*sequential, chunks.front().data_at), c.width);
    EXPECT_EQ(be32(*sequential, chunks.front().data_at + 4), c.height);
    const Bytes ihdr_tail(sequential->begin() + chunks.front().data_at + 8,
                          sequential->begin() + chunks.front().data_at + 13);
    EXPECT_EQ(ihdr_tail, (Bytes{8, 6, 0, 0, 0}));
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].type, "IDAT") << i;
      EXPECT_LE(chunks[i].length, 1u << 20) << i;
    }
    EXPECT_EQ(chunks.back().type, "IEND");
    EXPECT_EQ(chunks.back().length, 0u);

    auto decoded = codecs::decode_png(*sequential);  // libspng checks CRCs and Adler-32
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_TRUE(*decoded == image);
  }
}

// Seven random rows repeated down the image: every strip after the first can
// match against the rows before it, so the file is about one period's size.
TEST(PngEncode, StripsMatchAgainstTheRowsBeforeThem) {
  const std::uint32_t width = 1021, period = 7, height = 280;
  RgbaImage image(width, height);
  const RgbaImage rows = noise(width, period, 3);
  for (std::uint32_t y = 0; y < height; ++y) std::copy_n(rows.at(0, y % period), width * 4, image.at(0, y));
  auto png = encode_png(image);
  ASSERT_TRUE(png) << png.error().message;
  EXPECT_LT(png->size(), 2 * rows.pixels.size()) << "a strip started without the window before it";
  auto decoded = codecs::decode_png(*png);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(*decoded == image);
}

// The decoder used above does reject a wrong chunk CRC or a wrong Adler-32, so
// the round trips vouch for both. (libspng stops at the end of the zlib stream
// and leaves the last IDAT's CRC unread, hence the first of two chunks.)
TEST(PngEncode, DecoderRefusesBadChecksums) {
  const Bytes png = encode_png(noise(700, 500, 9)).value();
  const auto chunks = chunks_of(png);
  ASSERT_EQ(chunks.size(), 4u);
  const Chunk& first_idat = chunks[1];
  const Chunk& last_idat = chunks[2];
  ASSERT_EQ(last_idat.type, "IDAT");

  Bytes bad_crc = png;
  bad_crc[first_idat.data_at + first_idat.length] ^= 1;
  EXPECT_FALSE(codecs::decode_png(bad_crc));

  // Adler-32 trailer altered, the chunk's CRC made right again.
  Bytes bad_adler = png;
  bad_adler[last_idat.data_at + last_idat.length - 1] ^= 1;
  const auto crc = static_cast<std::uint32_t>(crc32(0, bad_adler.data() + last_idat.data_at - 4, last_idat.length + 4));
  for (int k = 0; k < 4; ++k)
    bad_adler[last_idat.data_at + last_idat.length + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
  EXPECT_FALSE(codecs::decode_png(bad_adler));
  EXPECT_TRUE(codecs::decode_png(png));
}

}  // namespace
}  // namespace quarvel
