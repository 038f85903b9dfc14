// SPDX-License-Identifier: GPL-3.0-or-later
// Small files that declare huge images, or that end early, fail to decode, and fail
// before the decoder makes a buffer for pixels that the file cannot hold: each is
// decoded in a child process whose address space may grow by 64 MiB alone.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "engine/image/image_io.h"
#include "../../jpeg_file.h"
#include "../scale_test_images.h"

namespace quarvel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// 11000 x 11000 pixels: within the decoding limit (484 MB of RGBA), far beyond what
// a few dozen bytes can hold.
constexpr std::uint32_t kClaimed = 11000;

void put_le16(Bytes& b, std::size_t at, std::uint32_t v) { b[at] = v & 0xff, b[at + 1] = (v >> 8) & 0xff; }
void put_be16(Bytes& b, std::size_t at, std::uint32_t v) { b[at] = (v >> 8) & 0xff, b[at + 1] = v & 0xff; }

// A GIF of one pixel on a logical screen of kClaimed x kClaimed: 35 bytes.
Bytes screen_gif() {
  Bytes b = {'G',  'I', 'F',  '8',  '9', 'a', 0, 0, 0, 0, 0x80, 0, 0,  // screen, a global table of 2
             0,    0,   0,    255,  255, 255,                          // the table
             0x2c, 0,   0,    0,    0,   1,   0, 1, 0, 0,              // a 1 x 1 frame at the corner
             2,    2,   0x44, 0x01, 0,                                 // LZW: clear, 0, end
             0x3b};
  put_le16(b, 6, kClaimed);
  put_le16(b, 8, kClaimed);
  return b;
}

// A lossless WebP header of kClaimed x kClaimed and 13 bytes of data: 38 bytes.
Bytes header_webp() {
  Bytes b = {'R', 'I', 'F', 'F', 30, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L', 18, 0, 0, 0, 0x2f};
  const std::uint32_t bits = (kClaimed - 1) | (kClaimed - 1) << 14;  // alpha 0, version 0
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  b.resize(38, 0);
  return b;
}

// A JPEG of `image` at quality 90 whose frame header claims w x h, cut `scan_bytes`
// into its scan (all of it when 0).
Bytes jpeg_claiming(const RgbaImage& image, std::uint32_t w, std::uint32_t h, std::size_t scan_bytes) {
  Bytes b = test_jpeg::jpeg_bytes(image, 90);
  for (std::size_t i = 2; i + 9 < b.size(); ++i)
    if (b[i] == 0xff && b[i + 1] == 0xc0) {
      put_be16(b, i + 5, h);
      put_be16(b, i + 7, w);
    } else if (b[i] == 0xff && b[i + 1] == 0xda && scan_bytes) {
      b.resize(i + scan_bytes);
      break;
    }
  return b;
}

// How a decode in a child process ended.
enum class Ending { FailedWithText, Decoded, OtherText, Crashed };

Ending decode_in_child(const Bytes& bytes, const std::string& name, const std::string& fragment) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Room for 64 MiB beyond what the process already holds.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const rlim_t limit = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + (64u << 20);
    const rlimit bound{limit, limit};
    ::setrlimit(RLIMIT_AS, &bound);
    const auto decoded = decode_image(bytes, name);
    if (decoded) ::_exit(1);
    ::_exit(decoded.error().message.find(fragment) != std::string::npos ? 0 : 2);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return Ending::Crashed;
  return WEXITSTATUS(status) == 0   ? Ending::FailedWithText
         : WEXITSTATUS(status) == 1 ? Ending::Decoded
                                    : Ending::OtherText;
}

TEST(DecodeBounds, TinyFilesClaimingHugeImagesAreRefusedBeforeTheirBuffer) {
  const RgbaImage art = test_images::sprite(16, 16, 3);
  struct Case {
    const char* name;
    Bytes bytes;
    std::string fragment;
  };
  const Case cases[] = {
      {"screen.gif", screen_gif(),
       "The file is truncated: 11000 x 11000 pixels need at least 11079 bytes, and it holds 35"},
      {"header.webp", header_webp(),
       "The file is truncated: 11000 x 11000 pixels need at least 924 bytes, and it holds 38"},
      {"cut.jpg", jpeg_claiming(art, kClaimed, kClaimed, 20),
       "The file is truncated: 11000 x 11000 pixels need at least 236329 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_image(c.bytes, c.name);
    ASSERT_FALSE(decoded);
    EXPECT_NE(decoded.error().message.find(c.fragment), std::string::npos) << decoded.error().message;
    EXPECT_EQ(decode_in_child(c.bytes, c.name, c.fragment), Ending::FailedWithText);
  }
}

TEST(DecodeBounds, FilesThatEndEarlyOrFailTheirChecksumAreErrors) {
  const RgbaImage art = test_images::with_noise(test_images::upscale(test_images::sprite(16, 16, 4), 4), 8, 1);
  const Bytes jpeg = jpeg_claiming(art, art.width, art.height, 0);
  ASSERT_TRUE(decode_image(jpeg, "whole.jpg"));
  // A PNG whose image data chunk's checksum is wrong.
  Bytes png = *encode_png(art);
  const auto idat = std::search(png.begin(), png.end(), std::begin("IDAT"), std::begin("IDAT") + 4) - png.begin();
  const std::size_t length =
      std::size_t{png[idat - 4]} << 24 | png[idat - 3] << 16 | png[idat - 2] << 8 | png[idat - 1];
  png[idat + 4 + length] ^= 0x01;
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"half.jpg", Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2))},
      {"no-end.jpg", Bytes(jpeg.begin(), jpeg.end() - 2)},
      {"bad-crc.png", png},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_image(c.bytes, c.name));
  }
}

}  // namespace
}  // namespace quarvel
