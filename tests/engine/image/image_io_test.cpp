// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/image/image_io.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <stb/stb_image_write.h>
#include <turbojpeg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/image/codecs.h"
#include "../../temp_dir.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Each test gets its own temporary folder, and path() joins a file name onto it.
class ImageIo : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  testing::TempDir temp_;
  // temp_ is declared before dir_, so it is constructed first; dir_'s initializer reads
  // temp_.path() and depends on that order.
  fs::path dir_ = temp_.path();
};

// Writes the bytes as binary and replaces any earlier content, so crafted or damaged files can be
// planted under any name.
void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // If the file cannot be opened, the stream iterator is at its end at once and an empty vector
  // comes back.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Every alpha class, including transparent pixels with non-zero RGB that must survive.
RgbaImage sample_image() {
  // A 5 × 3 image whose alpha is (x + 5y)·18, stepping from 0 to 252. (0, 0) is then given
  // non-zero RGB under alpha 0, and (4, 2) is made fully opaque.
  RgbaImage image(5, 3);
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 5; ++x)
      image.set(x, y,
                {std::uint8_t(x * 50), std::uint8_t(y * 100 + 7), std::uint8_t(200 - x * 13),
                 std::uint8_t((x + y * 5) * 18)});
  image.set(0, 0, {10, 20, 30, 0});
  image.set(4, 2, {250, 251, 252, 255});
  return image;
}

Bytes png_bytes(const RgbaImage& image) {
  auto bytes = encode_png(image);
  // On failure the EXPECT records an error while the caller still gets an empty vector and can go
  // on.
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  // Bitwise CRC-32 over the reflected polynomial, used to re-sign a PNG chunk after its header
  // bytes are patched. 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so
  // the polynomial is XORed only on a set bit.
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put_be32(std::uint8_t* p, std::uint32_t v) {
  // Most significant byte first, as PNG stores its integers.
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

// A PNG in any colour type/depth, written by libspng from unfiltered sample data.
Bytes raw_png(std::uint32_t w, std::uint32_t h, std::uint8_t color_type, std::uint8_t depth, const Bytes& data,
              const std::vector<Rgb>& palette = {}, const Bytes& trns = {}) {
  // The encoder context is released by spng_ctx_free when the unique_ptr goes out of scope,
  // including on an early return.
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  // Width, height, bit depth and colour type, then zero for compression, filter and interlace.
  spng_ihdr ihdr{w, h, depth, color_type, 0, 0, 0};
  spng_set_ihdr(ctx.get(), &ihdr);
  if (!palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(palette.size());
    // The fourth field of each entry is set to 0. Palette transparency comes only from the tRNS
    // list below.
    for (std::size_t i = 0; i < palette.size(); ++i) plte.entries[i] = {palette[i][0], palette[i][1], palette[i][2], 0};
    spng_set_plte(ctx.get(), &plte);
  }
  if (!trns.empty()) {
    spng_trns t{};
    // For grey images tRNS names one grey value, and pixels of exactly that value become clear:
    // with {5}, the pixel 5 gets alpha 0 and the pixel 6 stays opaque.
    if (color_type == SPNG_COLOR_TYPE_GRAYSCALE) {
      t.gray = trns[0];
    } else {
      // For palettes there is one alpha per entry, and entries past the list stay opaque, which is
      // why the third colour loads with 255.
      t.n_type3_entries = static_cast<std::uint32_t>(trns.size());
      std::memcpy(t.type3_alpha, trns.data(), trns.size());
    }
    spng_set_trns(ctx.get(), &t);
  }
  // SPNG_FMT_PNG means data already holds samples in the image's own type and depth, one packed
  // row after another.
  EXPECT_EQ(spng_encode_image(ctx.get(), data.data(), data.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t len = 0;
  int err = 0;
  // The buffer is allocated inside libspng and released here with free.
  std::unique_ptr<void, void (*)(void*)> buf(spng_get_png_buffer(ctx.get(), &len, &err), free);
  const auto* p = static_cast<const std::uint8_t*>(buf.get());
  return Bytes(p, p + len);
}

TEST_F(ImageIo, LosslessFormatsRoundTripExactly) {
  // A 1 × 1 all-zero image checks that a fully clear black pixel survives each format.
  RgbaImage transparent(1, 1);  // all zero
  // Upper- and mixed-case extensions pick the same codec as lower case.
  for (const char* name : {"a.png", "b.PNG", "c.webp", "d.WebP", "e.bmp", "f.tga", "g.TGA"}) {
    for (const RgbaImage& image : {sample_image(), transparent}) {
      ASSERT_TRUE(save_image(image, path(name))) << name;
      auto loaded = load_image(path(name));
      ASSERT_TRUE(loaded) << name << ": " << loaded.error().message;
      EXPECT_EQ(*loaded, image) << name;
    }
  }
}

// libspng takes 16-bit samples in host byte order.
Bytes host_order16(const std::vector<std::uint16_t>& samples) {
  Bytes out(samples.size() * 2);
  // Copies the 16-bit values byte for byte, so they stay in the host's order, which is the order
  // libspng reads them in.
  std::memcpy(out.data(), samples.data(), out.size());
  return out;
}

TEST_F(ImageIo, PngConversionToRgba8) {
  struct Case {
    const char* what;
    Bytes png;
    std::vector<Rgba> expected;
  };
  const Case cases[] = {
      {"grey fills RGB, alpha 255",
       raw_png(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, {77, 200}),
       {{77, 77, 77, 255}, {200, 200, 200, 255}}},
      {"grey with tRNS", raw_png(2, 1, SPNG_COLOR_TYPE_GRAYSCALE, 8, {5, 6}, {}, {5}), {{5, 5, 5, 0}, {6, 6, 6, 255}}},
      {"RGB without alpha", raw_png(1, 1, SPNG_COLOR_TYPE_TRUECOLOR, 8, {1, 2, 3}), {{1, 2, 3, 255}}},
      {"palette with tRNS keeps RGB under alpha 0",
       raw_png(3, 1, SPNG_COLOR_TYPE_INDEXED, 8, {0, 1, 2}, {{9, 8, 7}, {1, 2, 3}, {4, 5, 6}}, {0, 128}),
       {{9, 8, 7, 0}, {1, 2, 3, 128}, {4, 5, 6, 255}}},
      // 16-bit samples keep their high byte (0x12ff -> 0x12, not rounded to 0x13).
      {"16-bit RGBA",
       raw_png(1, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, host_order16({0x12ff, 0xab00, 0x0001, 0x8080})),
       {{0x12, 0xab, 0x00, 0x80}}},
  };
  for (const Case& c : cases) {
    write_bytes(path("in.png"), c.png);
    auto loaded = load_image(path("in.png"));
    ASSERT_TRUE(loaded) << c.what << ": " << loaded.error().message;
    ASSERT_EQ(loaded->pixel_count(), c.expected.size()) << c.what;
    for (std::uint32_t x = 0; x < c.expected.size(); ++x) EXPECT_EQ(loaded->get(x, 0), c.expected[x]) << c.what;
  }
}

TEST_F(ImageIo, ReadOnlyFormatsLoadOpaqueOrAsStored) {
  Bytes bmp24;
  const std::uint8_t rgb[] = {255, 0, 0, 0, 255, 0};
  // The callback appends each chunk stb writes into the vector passed as ctx. This writes a 2 × 1,
  // 3-channel BMP with no alpha.
  stbi_write_bmp_to_func(
      [](void* ctx, void* d, int n) {
        auto* out = static_cast<Bytes*>(ctx);
        out->insert(out->end(), static_cast<std::uint8_t*>(d), static_cast<std::uint8_t*>(d) + n);
      },
      &bmp24, 2, 1, 3, rgb);
  // Joins a text header to binary sample bytes, as PNM files are laid out.
  auto text_bytes = [](const std::string& header, Bytes body) {
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  // A 1x1 GIF: two-colour table (red, black), LZW stream clear-0-end.
  const Bytes gif = {'G', 'I',  'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 255,  0,    0, 0,   0,
                     0,   0x2c, 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 0x44, 0x01, 0, 0x3b};
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<Rgba> expected;
  };
  const Case cases[] = {
      {"a.bmp", bmp24, {{255, 0, 0, 255}, {0, 255, 0, 255}}},
      {"b.ppm", text_bytes("P6\n2 1\n255\n", {1, 2, 3, 4, 5, 6}), {{1, 2, 3, 255}, {4, 5, 6, 255}}},
      {"c.pgm", text_bytes("P5 1 1 255 ", {99}), {{99, 99, 99, 255}}},
      {"d.pnm", text_bytes("P6\n1 1\n255\n", {7, 8, 9}), {{7, 8, 9, 255}}},
      {"e.gif", gif, {{255, 0, 0, 255}}},
  };
  for (const Case& c : cases) {
    write_bytes(path(c.name), c.bytes);
    auto loaded = load_image(path(c.name));
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().message;
    ASSERT_EQ(loaded->pixel_count(), c.expected.size()) << c.name;
    for (std::uint32_t x = 0; x < c.expected.size(); ++x) EXPECT_EQ(loaded->get(x, 0), c.expected[x]) << c.name;
  }
}

TEST_F(ImageIo, JpegLoadsOpaque) {
  const int w = 16, h = 8;
  Bytes rgb(w * h * 3);
  for (int i = 0; i < w * h; ++i) {
    rgb[i * 3] = std::uint8_t(i < w * h / 2 ? 200 : 30);
    rgb[i * 3 + 1] = 90;
    rgb[i * 3 + 2] = std::uint8_t(i < w * h / 2 ? 20 : 180);
  }
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // Pitch 0 means tightly packed rows of w·3 bytes. Quality 100 with 4:4:4 sampling keeps the
  // lossy error small enough for the tolerance of 4 below.
  ASSERT_EQ(tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &jpeg, &size, TJSAMP_444, 100, 0), 0);
  write_bytes(path("a.JPEG"), Bytes(jpeg, jpeg + size));
  write_bytes(path("b.jpg"), Bytes(jpeg, jpeg + size));
  tjFree(jpeg);
  tjDestroy(tj);

  for (const char* name : {"a.JPEG", "b.jpg"}) {
    auto loaded = load_image(path(name));
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->width, std::uint32_t(w));
    ASSERT_EQ(loaded->height, std::uint32_t(h));
    for (int i = 0; i < w * h; ++i) {
      // Pixel i starts at byte i·4 of the RGBA buffer.
      const auto* p = loaded->pixels.data() + i * 4;
      EXPECT_EQ(p[3], 255) << i;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], rgb[i * 3 + k], 4) << i;
    }
  }
}

// A CMYK JPEG as TurboJPEG writes it (YCCK, with Adobe's marker); with
// `transform_to_cmyk` the marker's transform flag is cleared, so that the same
// components are stored and read as plain CMYK.
Bytes cmyk_jpeg(const Bytes& cmyk, int w, int h, bool transform_to_cmyk) {
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(tj, cmyk.data(), w, 0, h, TJPF_CMYK, &jpeg, &size, TJSAMP_444, 100, 0), 0);
  Bytes bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  const std::uint8_t adobe[] = {0xFF, 0xEE};
  auto marker = std::search(bytes.begin(), bytes.end(), std::begin(adobe), std::end(adobe));
  EXPECT_NE(marker, bytes.end());
  // FF EE, length (2), "Adobe" (5), version (2), flags (2 + 2), then the transform.
  if (transform_to_cmyk && marker != bytes.end()) marker[15] = 0;
  return bytes;
}

TEST_F(ImageIo, TopDownBmpAndCmykJpegsLoad) {
  // 2 x 2, 24 bits, rows stored top first (negative height), each padded to 8 bytes.
  Bytes bmp = {'B', 'M', 70,   0,    0,    0,    0,    0,    0, 0, 54, 0, 0, 0, 40, 0, 0,  0,
               2,   0,   0,    0,    0xFE, 0xFF, 0xFF, 0xFF, 1, 0, 24, 0, 0, 0, 0,  0, 16, 0,
               0,   0,   0x13, 0x0B, 0,    0,    0x13, 0x0B, 0, 0, 0,  0, 0, 0, 0,  0, 0,  0};
  // Each row is two 3-byte pixels in BMP's blue-green-red order plus 2 bytes of padding, 8 bytes
  // in all.
  const Bytes rows = {0, 0, 255, 0, 255, 0, 0, 0, /* red, green */ 255, 0, 0, 255, 255, 255, 0, 0 /* blue, white */};
  bmp.insert(bmp.end(), rows.begin(), rows.end());

  const int w = 8, h = 4;
  Bytes two_inks(w * h * 4), grey(w * h * 4);
  for (int i = 0; i < w * h; ++i) {
    // Adobe's inverted CMYK, as these files hold it: 255 is no ink.
    const bool left = i % w < w / 2;
    // Left half: no cyan, full magenta, full yellow, no black, which is red. Right half: full cyan
    // and magenta, no yellow or black, which is blue.
    const std::uint8_t ink[4] = {std::uint8_t(left ? 255 : 0), 0, std::uint8_t(left ? 0 : 255), 255};
    std::memcpy(&two_inks[i * 4], ink, 4);
    const std::uint8_t flat[4] = {128, 128, 128, 200};
    std::memcpy(&grey[i * 4], flat, 4);
  }
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<Rgba(std::uint32_t x, std::uint32_t y)> expected;
    int tolerance;
  };
  // The tolerance is 0 for the lossless BMP, 8 for the YCCK file and 3 for plain CMYK, each
  // applied to every channel including alpha.
  const Case cases[] = {
      {"top-down.bmp", bmp,
       [](std::uint32_t x, std::uint32_t y) {
         const Rgba pixels[2][2] = {{{255, 0, 0, 255}, {0, 255, 0, 255}}, {{0, 0, 255, 255}, {255, 255, 255, 255}}};
         return pixels[y][x];
       },
       0},
      {"ycck.jpg", cmyk_jpeg(two_inks, w, h, false),
       [&](std::uint32_t x, std::uint32_t) { return x < w / 2 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255}; }, 8},
      {"cmyk.jpg", cmyk_jpeg(grey, w, h, true), [](std::uint32_t, std::uint32_t) { return Rgba{100, 100, 100, 255}; },
       3},
  };
  for (const Case& c : cases) {
    write_bytes(path(c.name), c.bytes);
    auto loaded = load_image(path(c.name));
    ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().message;
    for (std::uint32_t y = 0; y < loaded->height; ++y)
      for (std::uint32_t x = 0; x < loaded->width; ++x)
        for (int k = 0; k < 4; ++k)
          EXPECT_NEAR(loaded->get(x, y)[k], c.expected(x, y)[k], c.tolerance) << c.name << " " << x << "," << y;
  }
  write_bytes(path("empty.jpg"), {});
  // An empty file fails with the load prefix and the path in front of the codec's text.
  EXPECT_EQ(load_image(path("empty.jpg")).error().message,
            "Failed to load " + path("empty.jpg") + ": The file is empty");
}

// Saving to a format that cannot hold RGBA is refused before anything is written, so an existing
// file keeps its bytes.
TEST_F(ImageIo, FormatsWithoutRgbaAreRefusedAndLeaveTheFileUntouched) {
  RgbaImage opaque(2, 2, Bytes(16, 255));
  const Bytes original = {'k', 'e', 'e', 'p', 0, 1, 2};
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"a.jpg", "The encoder or decoder for Jpeg does not support the color type `Rgba8`"},
      {"b.JPEG", "The encoder or decoder for Jpeg does not support the color type `Rgba8`"},
      {"c.gif", "The encoder or decoder for Gif does not support the color type `Rgba8`"},
      {"d.ppm", "The encoder or decoder for Pnm does not support the color type `Rgba8`"},
  };
  for (const Case& c : cases) {
    // cannot_hold_rgba is checked before any file of that name exists, so it needs only the name.
    EXPECT_TRUE(cannot_hold_rgba(path(c.name))) << c.name;
    write_bytes(path(c.name), original);
    auto saved = save_image(opaque, path(c.name));
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error(), AppError::image(c.text));
    EXPECT_EQ(read_bytes(path(c.name)), original) << c.name;
  }
  // Only the four files planted by the loop remain, so a refused save leaves nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 4) << "no temp files left";
  // Formats with alpha, a missing extension and an unknown one all report false, so only known
  // formats without alpha are refused here.
  for (const char* name : {"a.png", "b.WEBP", "c.bmp", "d.tga", "no_extension", "e.txt"})
    EXPECT_FALSE(cannot_hold_rgba(name)) << name;
  ASSERT_TRUE(save_image(opaque, path("a.png")));
  EXPECT_EQ(load_image(path("a.png")).value(), opaque);
}

TEST_F(ImageIo, SaveCreatesMissingFolders) {
  const std::string target = path("one/two/out.png");
  ASSERT_TRUE(save_image(sample_image(), target));
  EXPECT_EQ(load_image(target).value(), sample_image());

  // A file where a folder must go: the folder step fails with the OS error.
  write_bytes(path("file"), {1});
  auto blocked = save_image(sample_image(), path("file/sub/out.png"));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, ErrorKind::Io);
  EXPECT_NE(blocked.error().message.find("os error"), std::string::npos) << blocked.error().message;

  // The packer's variant creates nothing.
  auto no_folder = save_image_in_existing_folder(sample_image(), path("missing/out.png"));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().kind, ErrorKind::Image);
  EXPECT_FALSE(fs::exists(path("missing")));
}

TEST_F(ImageIo, UnknownOrMissingExtension) {
  const std::string unknown = "The file extension `xyz` was not recognized as an image format";
  const std::string none = "The image format could not be determined";
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"pic.xyz", unknown}, {"pic", none}, {".png", none}, {"pic.", none}}) {
    write_bytes(path(name), png_bytes(sample_image()));
    auto loaded = load_image(path(name));
    ASSERT_FALSE(loaded) << name;
    // Load errors are Processing errors prefixed with the path, while the save error below is an
    // Image error without that prefix.
    EXPECT_EQ(loaded.error(), AppError::processing("Failed to load " + path(name) + ": " + text));
  }
  // Save: the folder step runs first and succeeds, then the format is refused.
  auto saved = save_image(sample_image(), path("new/pic.xyz"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), AppError::image(unknown));
  // The folder is created before the format check, so it stays even though nothing is saved in it.
  EXPECT_TRUE(fs::is_directory(path("new")));
  EXPECT_FALSE(fs::exists(path("new/pic.xyz")));
}

TEST_F(ImageIo, ContentOfAnotherFormatFailsWithTheNamedDecoder) {
  const Bytes png = png_bytes(sample_image());
  // The codec is chosen by extension and not by content, so PNG bytes under each other name reach
  // that format's decoder and fail there.
  for (const char* name : {"a.jpg", "a.webp", "a.bmp", "a.gif", "a.tga", "a.pnm"}) {
    write_bytes(path(name), png);
    auto loaded = load_image(path(name));
    ASSERT_FALSE(loaded) << name << " decoded a PNG";
    EXPECT_EQ(loaded.error().kind, ErrorKind::Processing);
    EXPECT_EQ(loaded.error().message.rfind("Failed to load " + path(name) + ": ", 0), 0u) << loaded.error().message;
  }
  // TurboJPEG's own text.
  EXPECT_NE(load_image(path("a.jpg")).error().message.find("JPEG"), std::string::npos);

  // A BMP named .png is a PNG decoder failure too.
  ASSERT_TRUE(save_image(sample_image(), path("b.bmp")));
  // The copy holds BMP bytes under a .png name, so the PNG decoder is the one that fails.
  fs::copy_file(path("b.bmp"), path("b.png"));
  EXPECT_FALSE(load_image(path("b.png")));
}

TEST_F(ImageIo, DamagedMissingAndOversizedFilesFail) {
  const Bytes png = png_bytes(sample_image());
  write_bytes(path("truncated.png"), Bytes(png.begin(), png.begin() + png.size() / 2));
  write_bytes(path("empty.png"), {});

  // A valid header (CRC fixed) claiming 40000 x 40000: over 512 MiB of RGBA.
  Bytes huge = png;
  // The width goes at 16 and the height at 20. The CRC at 29 covers "IHDR" and its 13 data bytes,
  // 17 bytes starting at 12. 40000 × 40000 × 4 bytes of RGBA is about 6.4 GB.
  put_be32(&huge[16], 40000);
  put_be32(&huge[20], 40000);
  put_be32(&huge[29], crc32(&huge[12], 17));
  write_bytes(path("huge.png"), huge);

  // The same claim through other codecs' headers.
  ASSERT_TRUE(save_image(sample_image(), path("s.bmp")));
  Bytes bmp = read_bytes(path("s.bmp"));
  bmp[18] = 0x40;
  // 0x9c40 is 40000 as a little-endian 16-bit value.
  bmp[19] = 0x9c;  // little-endian width 40000 at offset 18
  bmp[22] = 0x40;
  bmp[23] = 0x9c;  // and height at 22
  write_bytes(path("huge.bmp"), bmp);

  // Headers promising 2000 x 2000 pixels (within the limit) that the file cannot hold:
  // read past their end they would be a large black image.
  bmp[18] = 0xd0;
  // 0x07d0 is 2000, within the limit but far more pixels than the file's bytes hold.
  bmp[19] = 0x07;
  bmp[22] = 0xd0;
  bmp[23] = 0x07;
  write_bytes(path("short.bmp"), bmp);
  ASSERT_TRUE(save_image(sample_image(), path("s.tga")));  // run-length coded
  Bytes tga = read_bytes(path("s.tga"));
  // The TGA width is at 12 and the height at 14, both little-endian.
  tga[12] = 0xd0;
  tga[13] = 0x07;
  tga[14] = 0xd0;
  tga[15] = 0x07;
  write_bytes(path("short.tga"), tga);
  // 10000 x 10000 RGB in a file of a few dozen bytes: no deflate stream that short
  // inflates to 300 MB, so no buffer is made for it.
  Bytes claims = png;
  put_be32(&claims[16], 10000);
  put_be32(&claims[20], 10000);
  // Byte 25 of the file is the IHDR colour type, set here to truecolour. The CRC is recomputed and
  // the file is cut to 60 bytes, the count the error reports.
  claims[25] = 2;  // truecolour
  put_be32(&claims[29], crc32(&claims[12], 17));
  claims.resize(60);
  write_bytes(path("short.png"), claims);
  // The header is 17 bytes and 3 sample bytes follow, which makes the 20 the error reports. 2000 ×
  // 2000 × 3 = 12000000 bytes would be needed.
  const std::string pnm = "P6\n2000 2000\n255\n\x01\x02\x03";
  write_bytes(path("short.pnm"), Bytes(pnm.begin(), pnm.end()));

  struct Case {
    const char* name;
    std::string fragment;
  };
  // For truncated.png an empty fragment matches any text, so only the prefix and the presence of
  // some codec text after it are checked.
  const Case cases[] = {
      {"truncated.png", ""},
      {"empty.png", "The file is empty"},
      {"missing.png", "No such file or directory (os error 2)"},
      {"huge.png", "exceeds the decoding limit"},
      {"huge.bmp", "exceeds the decoding limit"},
      {"short.bmp", "The file is truncated: 2000 x 2000 pixels need at least 16000000 bytes"},
      {"short.tga", "The file is truncated: 2000 x 2000 pixels need at least 156250 bytes"},
      {"short.png", "The file is truncated: 10000 x 10000 pixels need at least 290698 bytes, and it holds 60"},
      {"short.pnm", "The file is truncated: 2000 x 2000 pixels need at least 12000000 bytes, and it holds 20"},
  };
  for (const Case& c : cases) {
    auto loaded = load_image(path(c.name));
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().kind, ErrorKind::Processing);
    const std::string& text = loaded.error().message;
    EXPECT_EQ(text.rfind("Failed to load " + path(c.name) + ": ", 0), 0u) << text;
    EXPECT_GT(text.size(), ("Failed to load " + path(c.name) + ": ").size()) << "codec text missing";
    EXPECT_NE(text.find(c.fragment), std::string::npos) << text;
  }
  // Neither a folder nor a FIFO is read (a FIFO without a writer must not hang).
  fs::create_directories(path("dir.png"));
  EXPECT_FALSE(load_image(path("dir.png")));
  // Loading the FIFO must return a failure without blocking on a pipe that has no writer.
  ASSERT_EQ(::mkfifo(path("fifo.png").c_str(), 0600), 0);
  EXPECT_FALSE(load_image(path("fifo.png")));
}

TEST(EncodePng, TwoPixelsDecodeBack) {
  RgbaImage image(2, 1);
  image.set(0, 0, {255, 0, 0, 255});
  image.set(1, 0, {1, 2, 3, 0});
  auto bytes = encode_png(image);
  ASSERT_TRUE(bytes);
  const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  ASSERT_GE(bytes->size(), signature.size());
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), bytes->begin()));
  auto decoded = codecs::decode_png(*bytes);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, image);

  // An image with no pixels cannot be encoded. The failure is of the Processing kind and carries
  // the PNG prefix.
  auto empty = encode_png(RgbaImage{});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, ErrorKind::Processing);
  EXPECT_EQ(empty.error().message.rfind("Failed to encode PNG: ", 0), 0u);
}

TEST(Overlay, BlendRule) {
  struct Case {
    Rgba canvas, top, expected;
  };
  // Expected results for the blend. Partial alpha mixes colour and alpha, alpha 0 keeps the
  // canvas, alpha 255 replaces it, and a near-opaque white over opaque white stays at 255 rather
  // than overflowing a byte.
  const Case cases[] = {
      {{0, 0, 255, 255}, {255, 0, 0, 128}, {128, 0, 127, 254}},
      {{0, 0, 0, 0}, {11, 11, 11, 3}, {10, 10, 10, 3}},
      {{9, 8, 7, 6}, {200, 200, 200, 0}, {9, 8, 7, 6}},  // alpha 0 leaves the canvas
      {{9, 8, 7, 6}, {1, 2, 3, 255}, {1, 2, 3, 255}},    // alpha 255 replaces it
      {{50, 60, 70, 0}, {200, 100, 0, 255}, {200, 100, 0, 255}},
      {{255, 255, 255, 255}, {255, 255, 255, 254}, {255, 255, 255, 255}},  // stays within a byte
  };
  for (const Case& c : cases) {
    RgbaImage canvas(1, 1), top(1, 1);
    canvas.set(0, 0, c.canvas);
    top.set(0, 0, c.top);
    overlay(canvas, top, 0, 0);
    EXPECT_EQ(canvas.get(0, 0), c.expected)
        << int(c.top[0]) << "," << int(c.top[3]) << " over " << int(c.canvas[0]) << "," << int(c.canvas[3]);
  }
}

TEST(Overlay, ClipsAtTheCanvasEdge) {
  const Rgba red = {255, 0, 0, 255}, blank = {0, 0, 0, 0};
  RgbaImage top(3, 2);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 3; ++x) top.set(x, y, red);

  struct Case {
    std::uint32_t x, y;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> painted;
  };
  // A 3 × 2 top on a 4 × 3 canvas. At (3, 2) only one pixel fits, at (2, 0) a 2 × 2 corner does,
  // and at offsets past the width or height nothing is painted. 0xffffffff must not wrap around
  // onto the canvas.
  const Case cases[] = {
      {3, 2, {{3, 2}}}, {2, 0, {{2, 0}, {3, 0}, {2, 1}, {3, 1}}}, {4, 0, {}},
      {0, 3, {}},       {0xffffffffu, 0xffffffffu, {}},
  };
  for (const Case& c : cases) {
    RgbaImage canvas(4, 3);
    overlay(canvas, top, c.x, c.y);
    for (std::uint32_t y = 0; y < 3; ++y)
      for (std::uint32_t x = 0; x < 4; ++x) {
        // A canvas pixel must be red exactly when it is listed as painted, and otherwise it must
        // stay all zero.
        bool hit = std::find(c.painted.begin(), c.painted.end(), std::pair{x, y}) != c.painted.end();
        EXPECT_EQ(canvas.get(x, y), hit ? red : blank) << "at " << c.x << "," << c.y << " pixel " << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace quarvel
