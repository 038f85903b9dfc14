// SPDX-License-Identifier: GPL-3.0-or-later
// PNG load and in-memory encode on a 2048 x 2048 sprite-like image, reported as
// time per megapixel so later changes can be compared.
#include <benchmark/benchmark.h>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "engine/image/image_io.h"
#include "temp_dir.h"

namespace {

using quarvel::RgbaImage;

constexpr std::uint32_t kSide = 2048;

// Flat colour blocks of varied sizes on a transparent field, with a little noise,
// like upscaled pixel art with compression artefacts.
RgbaImage sprite_like_image() {
  RgbaImage image(kSide, kSide);
  std::mt19937 rng(1234);
  const std::uint32_t block = 16;
  for (std::uint32_t by = 0; by < kSide; by += block)
    for (std::uint32_t bx = 0; bx < kSide; bx += block) {
      const bool empty = rng() % 4 == 0;
      const quarvel::Rgba colour = {std::uint8_t(rng() % 8 * 32), std::uint8_t(rng() % 8 * 32),
                                    std::uint8_t(rng() % 8 * 32), std::uint8_t(empty ? 0 : 255)};
      for (std::uint32_t y = by; y < by + block; ++y)
        for (std::uint32_t x = bx; x < bx + block; ++x) {
          quarvel::Rgba c = colour;
          if (!empty && rng() % 16 == 0)
            for (int k = 0; k < 3; ++k) c[k] = std::uint8_t(c[k] + rng() % 5);
          image.set(x, y, c);
        }
    }
  return image;
}

const RgbaImage& image() {
  static const RgbaImage img = sprite_like_image();
  return img;
}

void report(benchmark::State& state, std::size_t png_size) {
  const double megapixels = double(kSide) * kSide / 1e6;
  // Inverted rate: seconds per megapixel, shown in the counter column.
  state.counters["time_per_MP"] = benchmark::Counter(double(state.iterations()) * megapixels,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["png_bytes"] = double(png_size);
}

void BM_EncodePng(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = quarvel::encode_png(image());
    if (!bytes) state.SkipWithError(bytes.error().message.c_str());
    size = bytes->size();
    benchmark::DoNotOptimize(bytes->data());
  }
  report(state, size);
}
BENCHMARK(BM_EncodePng)->Unit(benchmark::kMillisecond);

void BM_LoadImagePng(benchmark::State& state) {
  const quarvel::testing::TempDir dir;
  const std::string path = (dir / "image.png").string();
  if (auto saved = quarvel::save_image(image(), path); !saved) {
    state.SkipWithError(saved.error().message.c_str());
    return;
  }
  const auto size = std::filesystem::file_size(path);
  for (auto _ : state) {
    auto loaded = quarvel::load_image(path);
    if (!loaded) state.SkipWithError(loaded.error().message.c_str());
    benchmark::DoNotOptimize(loaded->pixels.data());
  }
  report(state, size);
}
BENCHMARK(BM_LoadImagePng)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
