// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small images built in code for the engine tests.
#include <webp/encode.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cleanup/lab_color.h"
#include "engine/image/image_io.h"
#include "engine/image/rgba_image.h"
#include "../jpeg_file.h"

namespace quarvel::test_images {

inline constexpr Rgba kBlack{0, 0, 0, 255};
inline constexpr Rgba kWhite{255, 255, 255, 255};
inline constexpr Rgba kClear{0, 0, 0, 0};

// Builds an image from rows of letters, each letter a colour of `palette`.
inline RgbaImage from_rows(const std::vector<std::string>& rows, const std::map<char, Rgba>& palette) {
  RgbaImage image(static_cast<std::uint32_t>(rows[0].size()), static_cast<std::uint32_t>(rows.size()));
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) image.set(x, y, palette.at(rows[y][x]));
  return image;
}

inline RgbaImage solid(std::uint32_t w, std::uint32_t h, Rgba colour) {
  RgbaImage image(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) image.set(x, y, colour);
  return image;
}

// Blocks of `block` × `block` pixels, alternating a and b, edges at multiples of block.
inline RgbaImage checkerboard(std::uint32_t w, std::uint32_t h, std::uint32_t block, Rgba a = {200, 40, 40, 255},
                              Rgba b = {30, 60, 220, 255}) {
  RgbaImage image(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) image.set(x, y, ((x / block + y / block) % 2 == 0) ? a : b);
  return image;
}

// Each pixel records where it came from: R = x, G = y (both mod 256), opaque.
inline RgbaImage coordinates(std::uint32_t w, std::uint32_t h) {
  RgbaImage image(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      image.set(x, y, {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255});
  return image;
}

// A native sprite of opaque pixels from a palette of clearly different colours,
// picked by a fixed pseudo-random sequence so every run draws the same art.
inline RgbaImage sprite(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  static constexpr Rgba palette[] = {{20, 20, 30, 255},  {230, 60, 50, 255},   {250, 200, 60, 255}, {60, 170, 80, 255},
                                     {50, 90, 200, 255}, {240, 240, 235, 255}, {140, 80, 160, 255}, {120, 70, 40, 255}};
  RgbaImage image(w, h);
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      image.set(x, y, palette[(state >> 24) % 8]);
    }
  return image;
}

// Nearest-neighbour upscale by a whole factor: each pixel becomes a factor² block.
inline RgbaImage upscale(const RgbaImage& native, std::uint32_t factor) {
  RgbaImage image(native.width * factor, native.height * factor);
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) image.set(x, y, native.get(x / factor, y / factor));
  return image;
}

// `art` copied onto a w × h canvas of `background` with its top-left at (left, top).
inline RgbaImage placed(const RgbaImage& art, std::uint32_t w, std::uint32_t h, std::uint32_t left, std::uint32_t top,
                        Rgba background = kClear) {
  RgbaImage image = solid(w, h, background);
  for (std::uint32_t y = 0; y < art.height; ++y)
    for (std::uint32_t x = 0; x < art.width; ++x) image.set(left + x, top + y, art.get(x, y));
  return image;
}

// Noise with alpha around the opaque threshold and flat patches, so that both the
// flat-block shortcut and the full second pass are taken.
inline RgbaImage mixed_alpha_art(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  RgbaImage image = upscale(sprite(w / 3 + 1, h / 3 + 1, seed), 3);
  RgbaImage out(w, h);
  std::uint32_t state = seed;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      Rgba p = image.get(x, y);
      static constexpr std::uint8_t alphas[] = {0, 1, 128, 129, 200, 255, 255, 255};
      if ((x / 17 + y / 13) % 3 == 0) p[3] = alphas[(state >> 28) % 8];
      if ((x / 29) % 4 == 1) p[2] = static_cast<std::uint8_t>(state >> 20);
      out.set(x, y, p);
    }
  return out;
}

// A game sprite: a blob of colour bands a few pixels wide with a dark outline, on
// a transparent background, with a little noise in the bands.
inline RgbaImage shaped_sprite(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  static constexpr Rgba palette[] = {{24, 20, 37, 255},  {228, 59, 68, 255}, {247, 118, 34, 255}, {99, 199, 77, 255},
                                     {18, 78, 137, 255}, {0, 153, 219, 255}, {192, 203, 220, 255}};
  RgbaImage image(w, h);
  std::uint32_t state = seed * 2654435761u + 99u;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      const double dx = (x + 0.5 - w / 2.0) / (w * 0.46), dy = (y + 0.5 - h / 2.0) / (h * 0.46);
      const double d = dx * dx + dy * dy + 0.03 * ((x * 7 + y * 3 + seed) % 5);
      if (d > 1.0) continue;
      const std::uint32_t band = (x / 3 + y / 4 + seed + ((state >> 28) == 0 ? 1 : 0)) % 6;
      image.set(x, y, d > 0.8 ? palette[0] : palette[1 + band]);
    }
  return image;
}

// Random colours with alpha around the opaque threshold: no scale, many near ties.
inline RgbaImage noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  static constexpr std::uint8_t alphas[] = {0, 90, 128, 129, 255, 255, 255, 255};
  RgbaImage image(w, h);
  std::uint32_t state = seed * 2246822519u + 7u;
  for (std::uint8_t& byte : image.pixels) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = alphas[image.pixels[i] % 8];
  return image;
}

// `tile` repeated over a w × h image from its top-left corner.
inline RgbaImage tiled(const RgbaImage& tile, std::uint32_t w, std::uint32_t h) {
  RgbaImage image(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) image.set(x, y, tile.get(x % tile.width, y % tile.height));
  return image;
}

// The image with pixel (x, y) set to `colour`.
inline RgbaImage with_pixel(RgbaImage image, std::uint32_t x, std::uint32_t y, Rgba colour) {
  image.set(x, y, colour);
  return image;
}

inline constexpr Rgba kMidGrey{128, 128, 128, 255};

// Source-over onto an opaque mid-grey canvas of the same size, as a sprite is
// flattened for sharing.
inline RgbaImage flattened(const RgbaImage& image) {
  RgbaImage canvas = solid(image.width, image.height, kMidGrey);
  overlay(canvas, image, 0, 0);
  return canvas;
}

// Smoothly varying opaque colour, as in a photograph: no edges and no grid.
inline RgbaImage smooth_colours(std::uint32_t w, std::uint32_t h) {
  RgbaImage image(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double v = 0.5 + 0.3 * std::sin(x / 25.0) * std::cos(y / 35.0) + 0.2 * std::sin((x + y) / 12.0);
      image.set(x, y,
                {static_cast<std::uint8_t>(255 * v), static_cast<std::uint8_t>(200 * (1 - v) + 30),
                 static_cast<std::uint8_t>(120 + 60 * std::sin(x / 45.0)), 255});
    }
  return image;
}

// Gaussian blur of radius (standard deviation) `sigma`, separable, the kernel cut at
// 3 sigma and the edges clamped; every channel, rounded to the nearest byte.
inline RgbaImage gaussian_blur(const RgbaImage& image, double sigma) {
  const int reach = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> kernel(2 * reach + 1);
  double total = 0;
  for (int i = -reach; i <= reach; ++i) total += kernel[i + reach] = std::exp(-0.5 * i * i / (sigma * sigma));
  for (double& k : kernel) k /= total;
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  auto blur_along = [&](const std::vector<double>& in, bool rows) {
    std::vector<double> out(in.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 4; ++c) {
          double sum = 0;
          for (int i = -reach; i <= reach; ++i) {
            const int sx = rows ? x : std::clamp(x + i, 0, w - 1), sy = rows ? std::clamp(y + i, 0, h - 1) : y;
            sum += kernel[i + reach] * in[(std::size_t(sy) * w + sx) * 4 + c];
          }
          out[(std::size_t(y) * w + x) * 4 + c] = sum;
        }
    return out;
  };
  const std::vector<double> blurred = blur_along(blur_along({image.pixels.begin(), image.pixels.end()}, false), true);
  RgbaImage out(image.width, image.height);
  for (std::size_t i = 0; i < blurred.size(); ++i)
    out.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(blurred[i]), 0L, 255L));
  return out;
}

// An opaque image saved as a JPEG file at `quality` (4:2:0 chroma, as common encoders
// write by default) and decoded again as the program decodes files.
inline RgbaImage jpeg_round_trip(const RgbaImage& image, int quality) {
  const std::vector<std::uint8_t> file = test_jpeg::jpeg_bytes(image, quality);
  auto decoded = decode_image(file, "round-trip.jpg");
  if (!decoded) throw std::runtime_error(decoded.error().message);
  return std::move(*decoded);
}

// A lossy WebP file at `quality` (0 to 100), decoded again as the program decodes files.
inline RgbaImage webp_round_trip(const RgbaImage& image, float quality) {
  std::uint8_t* bytes = nullptr;
  const std::size_t size =
      WebPEncodeRGBA(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                     static_cast<int>(image.width * 4), quality, &bytes);
  if (size == 0) throw std::runtime_error("WebP encoding failed");
  const std::vector<std::uint8_t> file(bytes, bytes + size);
  WebPFree(bytes);
  auto decoded = decode_image(file, "round-trip.webp");
  if (!decoded) throw std::runtime_error(decoded.error().message);
  return std::move(*decoded);
}

// The borders of `cells` cells of `cell` pixels (a real number) on one axis: border
// i at round(i·cell − first_cut), the first at 0 and the last at
// round(cells·cell − first_cut − last_cut), so the first cell is cut by first_cut
// pixels and the last by last_cut.
inline std::vector<std::uint32_t> cell_borders(std::uint32_t cells, double cell, double first_cut = 0,
                                               double last_cut = 0) {
  std::vector<std::uint32_t> borders(cells + 1);
  for (std::uint32_t i = 1; i < cells; ++i) borders[i] = static_cast<std::uint32_t>(std::lround(i * cell - first_cut));
  borders[cells] = static_cast<std::uint32_t>(std::lround(cells * cell - first_cut - last_cut));
  return borders;
}

// Every inner border moved by −1, 0 or +1 pixel (drawn from `seed`), each cell kept
// at least 2 pixels wide.
inline std::vector<std::uint32_t> jittered(std::vector<std::uint32_t> borders, std::uint32_t seed) {
  std::mt19937 rng(seed);
  for (std::size_t i = 1; i + 1 < borders.size(); ++i) {
    const std::uint32_t moved = borders[i] + static_cast<std::uint32_t>(rng() % 3) - 1;
    if (moved >= borders[i - 1] + 2 && moved + 2 <= borders[i + 1]) borders[i] = moved;
  }
  return borders;
}

// Nearest-neighbour upscale along given cell borders (one more per axis than the
// native's pixels, the first 0): native pixel (i, j) fills the cell between column
// borders i, i + 1 and row borders j, j + 1.
inline RgbaImage upscale_cells(const RgbaImage& native, const std::vector<std::uint32_t>& columns,
                               const std::vector<std::uint32_t>& rows) {
  RgbaImage image(columns.back(), rows.back());
  for (std::uint32_t j = 0; j < native.height; ++j)
    for (std::uint32_t y = rows[j]; y < rows[j + 1]; ++y)
      for (std::uint32_t i = 0; i < native.width; ++i)
        for (std::uint32_t x = columns[i]; x < columns[i + 1]; ++x) image.set(x, y, native.get(i, j));
  return image;
}

// A smooth resample by `factor` to round(side · factor), pixel centres aligned and the
// edges clamped: bilinear, or bicubic (Catmull-Rom) when asked; every channel.
inline RgbaImage smooth_upscale(const RgbaImage& native, double factor, bool bicubic) {
  const auto w = static_cast<std::uint32_t>(std::lround(native.width * factor));
  const auto h = static_cast<std::uint32_t>(std::lround(native.height * factor));
  auto weights = [&](double t, double* out) {  // taps at −1, 0, 1, 2 from ⌊u⌋
    if (!bicubic) {
      out[0] = out[3] = 0;
      out[1] = 1 - t;
      out[2] = t;
      return;
    }
    const double t2 = t * t, t3 = t2 * t;
    out[0] = -0.5 * t3 + t2 - 0.5 * t;
    out[1] = 1.5 * t3 - 2.5 * t2 + 1;
    out[2] = -1.5 * t3 + 2 * t2 + 0.5 * t;
    out[3] = 0.5 * t3 - 0.5 * t2;
  };
  auto clamped = [](double v, std::uint32_t n) {
    return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(n - 1)));
  };
  RgbaImage image(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    const double v = (y + 0.5) / factor - 0.5, fy = std::floor(v);
    double wy[4];
    weights(v - fy, wy);
    for (std::uint32_t x = 0; x < w; ++x) {
      const double u = (x + 0.5) / factor - 0.5, fx = std::floor(u);
      double wx[4];
      weights(u - fx, wx);
      double sum[4] = {};
      for (int b = 0; b < 4; ++b)
        for (int a = 0; a < 4; ++a) {
          const Rgba p = native.get(clamped(fx + a - 1, native.width), clamped(fy + b - 1, native.height));
          for (int c = 0; c < 4; ++c) sum[c] += wx[a] * wy[b] * p[c];
        }
      Rgba out;
      for (int c = 0; c < 4; ++c) out[c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c]), 0L, 255L));
      image.set(x, y, out);
    }
  }
  return image;
}

// Gaussian noise of standard deviation `sigma` added to each colour channel (alpha
// kept), drawn from `seed`.
inline RgbaImage with_noise(RgbaImage image, double sigma, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    if (i % 4 != 3)
      image.pixels[i] = static_cast<std::uint8_t>(std::clamp(std::lround(image.pixels[i] + noise(rng)), 0L, 255L));
  return image;
}

// Sprites drawn over an opaque background, and which pixels they cover.
struct Scene {
  RgbaImage image;
  std::vector<bool> sprite;  // row-major, true where a sprite's pixel is visible
};

// The sprites packed in rows from the top-left, 2 pixels apart and from the edges,
// over a w × h canvas of `background`, each row as tall as its tallest sprite; a
// sprite that does not fit the rest of the canvas is left out.
inline Scene packed_scene(const std::vector<RgbaImage>& sprites, std::uint32_t w, std::uint32_t h, Rgba background) {
  constexpr std::uint32_t kGap = 2;
  Scene scene{solid(w, h, background), std::vector<bool>(std::size_t{w} * h)};
  std::uint32_t x = kGap, y = kGap, row_height = 0;
  for (const RgbaImage& art : sprites) {
    if (x + art.width + kGap > w) {
      x = kGap;
      y += row_height + kGap;
      row_height = 0;
    }
    if (x + art.width + kGap > w || y + art.height + kGap > h) continue;
    overlay(scene.image, art, x, y);
    for (std::uint32_t j = 0; j < art.height; ++j)
      for (std::uint32_t i = 0; i < art.width; ++i)
        if (art.get(i, j)[3] != 0) scene.sprite[std::size_t{y + j} * w + x + i] = true;
    x += art.width + kGap;
    row_height = std::max(row_height, art.height);
  }
  return scene;
}

// The share of the scene's sprite pixels whose colour in `restored` lies within
// ΔE76 `tolerance` of the scene's; 0 when the sizes differ.
inline double restored_share(const RgbaImage& restored, const Scene& truth, float tolerance = 10) {
  const RgbaImage& native = truth.image;
  if (restored.width != native.width || restored.height != native.height) return 0;
  std::size_t sprite_pixels = 0, close = 0;
  for (std::uint32_t y = 0; y < native.height; ++y)
    for (std::uint32_t x = 0; x < native.width; ++x) {
      if (!truth.sprite[std::size_t{y} * native.width + x]) continue;
      ++sprite_pixels;
      const Rgba a = restored.get(x, y), b = native.get(x, y);
      close += lab_distance(srgb_to_lab(a[0], a[1], a[2]), srgb_to_lab(b[0], b[1], b[2])) <= tolerance;
    }
  return sprite_pixels == 0 ? 1.0 : static_cast<double>(close) / static_cast<double>(sprite_pixels);
}

// The borders of `cells` cells on one axis whose size drifts evenly from `first`
// pixels at one side to `last` at the other (each at least 2), the first at 0.
inline std::vector<std::uint32_t> drifting_borders(std::uint32_t cells, double first, double last) {
  std::vector<std::uint32_t> borders(cells + 1);
  double position = 0;
  for (std::uint32_t i = 0; i < cells; ++i) {
    position += first + (last - first) * (i + 0.5) / cells;
    borders[i + 1] = std::max(borders[i] + 2, static_cast<std::uint32_t>(std::lround(position)));
  }
  return borders;
}

// For each pixel along one axis, the native cell that its borders put it in.
inline std::vector<std::uint32_t> cell_of_pixel(const std::vector<std::uint32_t>& borders) {
  std::vector<std::uint32_t> cell(borders.back());
  for (std::uint32_t i = 0; i + 1 < borders.size(); ++i)
    for (std::uint32_t p = borders[i]; p < borders[i + 1]; ++p) cell[p] = i;
  return cell;
}

// The image resampled along one axis by `factor` (to round(side · factor)), linear
// between pixel centres with the edges clamped, as a browser or a web service scales
// an image into a box; every channel.
inline RgbaImage stretched(const RgbaImage& image, double factor, bool horizontal) {
  const std::uint32_t side = horizontal ? image.width : image.height;
  const auto target = static_cast<std::uint32_t>(std::lround(side * factor));
  RgbaImage out(horizontal ? target : image.width, horizontal ? image.height : target);
  for (std::uint32_t t = 0; t < target; ++t) {
    const double u = std::clamp((t + 0.5) / factor - 0.5, 0.0, side - 1.0);
    const auto a = static_cast<std::uint32_t>(u);
    const std::uint32_t b = std::min(a + 1, side - 1);
    const double w = u - a;
    const std::uint32_t across = horizontal ? image.height : image.width;
    for (std::uint32_t q = 0; q < across; ++q) {
      const Rgba pa = horizontal ? image.get(a, q) : image.get(q, a),
                 pb = horizontal ? image.get(b, q) : image.get(q, b);
      Rgba mixed;
      for (int c = 0; c < 4; ++c) mixed[c] = static_cast<std::uint8_t>(std::lround(pa[c] * (1 - w) + pb[c] * w));
      horizontal ? out.set(t, q, mixed) : out.set(q, t, mixed);
    }
  }
  return out;
}

// Cells that are not flat inside, as a generator paints them: each cell of the grid
// given by its borders is shaded lighter towards its top-left and darker towards its
// bottom-right by up to `amplitude` levels, plus fine grain of σ amplitude / 4.
inline RgbaImage textured_cells(RgbaImage image, const std::vector<std::uint32_t>& columns,
                                const std::vector<std::uint32_t>& rows, double amplitude, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> grain(0.0, amplitude / 4);
  const std::vector<std::uint32_t> column = cell_of_pixel(columns), row = cell_of_pixel(rows);
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint32_t i = column[x], j = row[y];
      const double u = (x + 0.5 - columns[i]) / (columns[i + 1] - columns[i]) - 0.5;
      const double v = (y + 0.5 - rows[j]) / (rows[j + 1] - rows[j]) - 0.5;
      const double shade = -amplitude * (u + v) + grain(rng);
      Rgba p = image.get(x, y);
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(std::lround(p[c] + shade), 0L, 255L));
      image.set(x, y, p);
    }
  return image;
}

// A smooth background at full resolution, not in cells: a diagonal blend from `from`
// to `to` with a slow wave across it.
inline Rgba smooth_background(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, Rgba from, Rgba to) {
  const double t =
      std::clamp(0.5 * (x + 0.5) / w + 0.5 * (y + 0.5) / h + 0.06 * std::sin(x / 57.0 + y / 83.0), 0.0, 1.0);
  Rgba p;
  for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::lround(from[c] * (1 - t) + to[c] * t));
  p[3] = 255;
  return p;
}

// The upscale of `truth` along its cell borders with every pixel whose cell is not a
// sprite's replaced by a smooth background from `from` to `to`.
inline RgbaImage on_smooth_background(RgbaImage image, const std::vector<bool>& sprite, std::uint32_t native_width,
                                      const std::vector<std::uint32_t>& columns, const std::vector<std::uint32_t>& rows,
                                      Rgba from, Rgba to) {
  const std::vector<std::uint32_t> column = cell_of_pixel(columns), row = cell_of_pixel(rows);
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x)
      if (!sprite[std::size_t{row[y]} * native_width + column[x]])
        image.set(x, y, smooth_background(x, y, image.width, image.height, from, to));
  return image;
}

// Native art that repeats, as sheets and UI are drawn, on a transparent ground.
//   strip   `frames` frames of `frame` pixels side by side: one sprite bobbing by a
//           pixel and changing its bands from frame to frame;
//   tiles   a sheet of 16-pixel tiles (bricks with 1-pixel mortar, grass of single
//           pixels, stone blobs), `w` × `h`; `map` fills it with a few tiles repeated
//           as a level crop does;
//   dither  bands of 2 × 2 ordered dithers between neighbouring colours;
//   lines   1-pixel stripes, checks and a floor grid of 1-pixel lines;
//   bars    UI bars with 1-pixel borders, highlights and ticks.
inline RgbaImage animation_strip(std::uint32_t frame, std::uint32_t frames, std::uint32_t seed) {
  RgbaImage image(frame * frames, frame);
  for (std::uint32_t f = 0; f < frames; ++f) {
    const RgbaImage art = shaped_sprite(frame - 4, frame - 4, seed + f % 3);
    overlay(image, art, f * frame + 1 + f % 2, 1 + (f / 2) % 2);
  }
  return image;
}

inline RgbaImage tile_sheet(std::uint32_t w, std::uint32_t h, std::uint32_t seed, bool map) {
  constexpr std::uint32_t kTile = 16;
  const std::uint32_t kinds = map ? 3 : 12;
  std::vector<RgbaImage> tiles;
  for (std::uint32_t k = 0; k < kinds; ++k) {
    std::mt19937 rng(seed * 31 + k);
    const Rgba base{static_cast<std::uint8_t>(60 + rng() % 150), static_cast<std::uint8_t>(60 + rng() % 150),
                    static_cast<std::uint8_t>(40 + rng() % 120), 255};
    auto shade = [&](int d) {
      Rgba p = base;
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(p[c] + d, 0, 255));
      return p;
    };
    RgbaImage tile = solid(kTile, kTile, base);
    for (std::uint32_t y = 0; y < kTile; ++y)
      for (std::uint32_t x = 0; x < kTile; ++x) {
        switch (k % 3) {
          case 0:  // bricks: mortar every 4 rows, joints offset by half a brick
            if (y % 4 == 3 || (x + (y / 4) % 2 * 4) % 8 == 7)
              tile.set(x, y, shade(-50));
            else if (y % 4 == 0)
              tile.set(x, y, shade(25));
            break;
          case 1:  // grass: single pixels of three shades
            tile.set(x, y, shade(static_cast<int>(rng() % 3) * 22 - 22));
            break;
          default:  // stone: a blob with an outline on the base
            break;
        }
      }
    if (k % 3 == 2) overlay(tile, shaped_sprite(kTile - 2, kTile - 3, seed + k), 1, 1);
    tiles.push_back(std::move(tile));
  }
  RgbaImage image(w, h);
  std::mt19937 rng(seed);
  for (std::uint32_t ty = 0; ty * kTile < h; ++ty)
    for (std::uint32_t tx = 0; tx * kTile < w; ++tx) {
      if (!map && rng() % 5 == 0) continue;  // an empty slot of the sheet
      const RgbaImage& tile = tiles[map ? (tx * 7 + ty * 3 + rng() % 2) % kinds : rng() % kinds];
      for (std::uint32_t y = 0; y < kTile && ty * kTile + y < h; ++y)
        for (std::uint32_t x = 0; x < kTile && tx * kTile + x < w; ++x)
          image.set(tx * kTile + x, ty * kTile + y, tile.get(x, y));
    }
  return image;
}

inline RgbaImage dithered_bands(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  static constexpr Rgba ramp[] = {{29, 43, 83, 255},  {126, 37, 83, 255},  {0, 135, 81, 255},   {171, 82, 54, 255},
                                  {255, 163, 0, 255}, {255, 236, 39, 255}, {41, 173, 255, 255}, {255, 204, 170, 255}};
  static constexpr int bayer[2][2] = {{0, 2}, {3, 1}};
  RgbaImage image(w, h);
  const std::uint32_t start = seed % 4;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // A blend of 5 steps between two colours per band, across the band's width.
      const double t = 4.0 * ((x + 0.5) / w) * 4;  // 0 … 16
      const std::uint32_t band = std::min<std::uint32_t>(static_cast<std::uint32_t>(t / 4), 3) + (y * 3 / h);
      const int level = static_cast<int>(t) % 4;
      const Rgba a = ramp[(start + band) % 8], b = ramp[(start + band + 1) % 8];
      image.set(x, y, bayer[y % 2][x % 2] < level ? b : a);
    }
  return image;
}

inline RgbaImage pixel_lines(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  const Rgba ink{static_cast<std::uint8_t>(30 + seed % 60), 40, 70, 255},
      paper{210, 200, static_cast<std::uint8_t>(150 + seed % 80), 255};
  RgbaImage image(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t region = (x * 3 / w) + 3 * (y * 2 / h);
      bool on = false;
      switch ((region + seed) % 4) {
        case 0: on = x % 2 == 0; break;                // 1-pixel columns
        case 1: on = (x + y) % 2 == 0; break;          // 1-pixel checks
        case 2: on = x % 8 == 0 || y % 8 == 0; break;  // a floor grid of 1-pixel lines
        default: on = y % 3 == 0; break;               // rows of 1 on, 2 off
      }
      image.set(x, y, on ? ink : paper);
    }
  return image;
}

inline RgbaImage ui_bars(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  static constexpr Rgba fills[] = {{200, 40, 50, 255}, {60, 170, 80, 255}, {50, 110, 220, 255}, {230, 180, 40, 255}};
  constexpr Rgba kFrame{20, 20, 28, 255};
  RgbaImage image(w, h);
  constexpr std::uint32_t kBar = 10, kGap = 3;
  for (std::uint32_t b = 0; (b + 1) * (kBar + kGap) <= h; ++b) {
    const Rgba fill = fills[(seed + b) % 4];
    const std::uint32_t top = b * (kBar + kGap) + 1, filled = 2 + (seed * 37 + b * 53) % (w - 4);
    for (std::uint32_t y = top; y < top + kBar; ++y)
      for (std::uint32_t x = 1; x + 1 < w; ++x) {
        const bool frame = y == top || y + 1 == top + kBar || x == 1 || x + 2 == w;
        Rgba p = x < filled ? fill : Rgba{60, 60, 70, 255};
        if (y == top + 1)
          for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::min(255, p[c] + 60));
        if (x % 16 == 0 && y > top + 1)
          for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(p[c] / 2);
        image.set(x, y, frame ? kFrame : p);
      }
  }
  return image;
}

// Native art of h rows alike: runs of 1 … 8 pixels of 6 colours across, as a long
// pattern strip is drawn.
inline RgbaImage native_runs(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  static constexpr Rgba palette[] = {{20, 20, 30, 255},  {230, 60, 50, 255}, {250, 200, 60, 255},
                                     {60, 170, 80, 255}, {50, 90, 200, 255}, {240, 240, 235, 255}};
  std::mt19937 rng(seed);
  RgbaImage image(w, h);
  for (std::uint32_t x = 0; x < w;) {
    const Rgba colour = palette[rng() % 6];
    for (const std::uint32_t end = std::min(w, x + 1 + static_cast<std::uint32_t>(rng() % 8)); x < end; ++x)
      for (std::uint32_t y = 0; y < h; ++y) image.set(x, y, colour);
  }
  return image;
}

}  // namespace quarvel::test_images
