// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The in-memory image every engine step works on: 8-bit RGBA, row-major,
// not premultiplied; transparent pixels keep their RGB bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarvel {

using Rgba = std::array<std::uint8_t, 4>;
using Rgb = std::array<std::uint8_t, 3>;
using Size2 = std::array<std::uint32_t, 2>;  // [width, height]

// No single image buffer may pass this many bytes (decode limit and allocation guard).
inline constexpr std::uint64_t kMaxImageBytes = 512ull * 1024 * 1024;

// True when a width × height RGBA buffer stays within kMaxImageBytes (computed in 64 bits).
inline bool image_fits_limit(std::uint64_t width, std::uint64_t height) {
  return width <= 0xffffffffull && height <= 0xffffffffull && (width == 0 || height <= kMaxImageBytes / 4 / width);
}

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // exactly width * height * 4 bytes

  RgbaImage() = default;
  // A transparent-black image; the caller checks image_fits_limit first for untrusted sizes.
  RgbaImage(std::uint32_t w, std::uint32_t h)
      : width(w), height(h), pixels(static_cast<std::size_t>(std::uint64_t{w} * h * 4), 0) {}
  RgbaImage(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> data)
      : width(w), height(h), pixels(std::move(data)) {}

  std::size_t offset(std::uint32_t x, std::uint32_t y) const { return (static_cast<std::size_t>(y) * width + x) * 4; }
  std::uint8_t* at(std::uint32_t x, std::uint32_t y) { return pixels.data() + offset(x, y); }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return pixels.data() + offset(x, y); }
  Rgba get(std::uint32_t x, std::uint32_t y) const {
    const auto* p = at(x, y);
    return {p[0], p[1], p[2], p[3]};
  }
  void set(std::uint32_t x, std::uint32_t y, Rgba c) {
    auto* p = at(x, y);
    p[0] = c[0];
    p[1] = c[1];
    p[2] = c[2];
    p[3] = c[3];
  }
  std::uint64_t pixel_count() const { return std::uint64_t{width} * height; }
  bool operator==(const RgbaImage&) const = default;
};

// The pixels of an image, or of a rectangle of one, read in place: row y starts
// `stride` bytes after row y − 1. The image must outlive the view.
struct ImageView {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;

  ImageView() = default;
  ImageView(const RgbaImage& image)  // NOLINT: every image is a view of itself
      : pixels(image.pixels.data()), width(image.width), height(image.height), stride(std::size_t{image.width} * 4) {}
  ImageView(const std::uint8_t* p, std::uint32_t w, std::uint32_t h, std::size_t row_stride)
      : pixels(p), width(w), height(h), stride(row_stride) {}

  const std::uint8_t* row(std::uint32_t y) const { return pixels + y * stride; }
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return row(y) + std::size_t{x} * 4; }
  // Bytes from the first pixel to just past the last.
  std::size_t extent() const { return height == 0 ? 0 : (height - 1) * stride + std::size_t{width} * 4; }
  // The w × h rectangle whose top-left pixel is (left, top), inside this view.
  ImageView crop(std::uint32_t left, std::uint32_t top, std::uint32_t w, std::uint32_t h) const {
    return {at(left, top), w, h, stride};
  }
};

}  // namespace quarvel
