// SPDX-License-Identifier: GPL-3.0-or-later
// Scale detection against the PNG decode of the same image: the engine's work in
// detect_scale_command after the decode (trim, grid test, scale search,
// confidence) as a ratio to decoding the PNG, sequential and parallel, on the
// 2048 × 2048 PNG of 4× upscaled art (Google Benchmark), then on a 2048 × 2048
// image tiled with an 8× sprite, a set of about 768 px upscaled sprites, the 4× art
// and those sprites as JPEG and blurred (not exact: the spectral search), and a set
// of native sprites up to 64 × 64 (medians of repeated runs, all made in code).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <chrono>
#include <map>
#include <vector>
#include <string>

#include "engine/image/image_io.h"
#include "engine/scale/scale_detection.h"
#include "engine/scale/scale_search.h"
#include "engine/scale/spectrum.h"
#include "scale_test_images.h"
#include "temp_dir.h"

namespace {

using namespace quarvel;
using namespace quarvel::test_images;

constexpr std::uint32_t kNative = 512;
constexpr std::uint32_t kFactor = 4;

// Native art in the manner of a pixel-art scene: banded sky, shapes with one-pixel
// outlines, and dithered patches, from a small palette and a fixed seed.
RgbaImage native_art() {
  static constexpr Rgba palette[] = {{24, 20, 37, 255},    {62, 39, 49, 255},    {162, 38, 51, 255},
                                     {228, 59, 68, 255},   {247, 118, 34, 255},  {254, 174, 52, 255},
                                     {99, 199, 77, 255},   {62, 137, 72, 255},   {38, 92, 66, 255},
                                     {18, 78, 137, 255},   {0, 153, 219, 255},   {44, 232, 245, 255},
                                     {255, 255, 255, 255}, {192, 203, 220, 255}, {139, 155, 180, 255},
                                     {90, 105, 136, 255}};
  RgbaImage art(kNative, kNative);
  for (std::uint32_t y = 0; y < kNative; ++y)
    for (std::uint32_t x = 0; x < kNative; ++x) art.set(x, y, palette[9 + (y / 48) % 3]);
  std::uint32_t state = 20240611u;
  auto next = [&](std::uint32_t range) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % range;
  };
  for (int shape = 0; shape < 260; ++shape) {
    const std::uint32_t cx = next(kNative), cy = next(kNative), r = 3 + next(22);
    const Rgba fill = palette[next(16)];
    const bool dithered = next(4) == 0;
    for (std::uint32_t y = cy > r ? cy - r : 0; y < std::min(kNative, cy + r + 1); ++y)
      for (std::uint32_t x = cx > r ? cx - r : 0; x < std::min(kNative, cx + r + 1); ++x) {
        const std::int64_t dx = std::int64_t{x} - cx, dy = std::int64_t{y} - cy;
        const std::int64_t d2 = dx * dx + dy * dy, r2 = std::int64_t{r} * r;
        if (d2 > r2) continue;
        if (d2 > (std::int64_t{r} - 1) * (r - 1))
          art.set(x, y, palette[0]);  // outline
        else if (!dithered || (x + y) % 2 == 0)
          art.set(x, y, fill);
      }
  }
  return art;
}

std::string write_png(const RgbaImage& image, const std::string& name) {
  static const testing::TempDir dir;
  const std::string path = (dir / (name + ".png")).string();
  const auto bytes = encode_png(image);
  if (!bytes) {
    std::fprintf(stderr, "encode failed: %s\n", bytes.error().message.c_str());
    std::exit(1);
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  return path;
}

// Median wall time of `f` in milliseconds over enough runs to fill about 0.3 s.
template <class F>
double median_ms(F f) {
  using clock = std::chrono::steady_clock;
  std::vector<double> times;
  const auto stop = clock::now() + std::chrono::milliseconds(300);
  while (times.size() < 5 || (clock::now() < stop && times.size() < 2000)) {
    const auto t0 = clock::now();
    f();
    times.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
  }
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

struct Ratios {
  double sequential, parallel;
};

// Detection time / decode time of one image, sequential and parallel.
Ratios detection_ratios(const RgbaImage& image, const std::string& name) {
  const std::string path = write_png(image, name);
  const double decode = median_ms([&] { benchmark::DoNotOptimize(load_image(path)); });
  const double sequential = median_ms([&] { benchmark::DoNotOptimize(detect_scale(image, Execution::Sequential)); });
  const double parallel = median_ms([&] { benchmark::DoNotOptimize(detect_scale(image, Execution::Parallel)); });
  std::filesystem::remove(path);
  return {sequential / decode, parallel / decode};
}

void print_set(const char* label, const std::vector<RgbaImage>& images, const char* goal) {
  std::vector<double> sequential, parallel;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const Ratios r = detection_ratios(images[i], "set" + std::to_string(i));
    sequential.push_back(r.sequential);
    parallel.push_back(r.parallel);
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
  };
  const auto [lo, hi] = std::minmax_element(sequential.begin(), sequential.end());
  std::printf("%-44s sequential %.3f (images %.3f to %.3f), parallel %.3f   goal %s\n", label, median(sequential), *lo,
              *hi, median(parallel), goal);
}

const std::string& png_path() {
  static const std::string path = write_png(upscale(native_art(), kFactor), "scale");
  return path;
}

const RgbaImage& decoded() {
  static const RgbaImage image = [] {
    auto loaded = load_image(png_path());
    if (!loaded) {
      std::fprintf(stderr, "load failed: %s\n", loaded.error().message.c_str());
      std::exit(1);
    }
    return std::move(*loaded);
  }();
  return image;
}

void BM_DecodePng(benchmark::State& state) {
  for (auto _ : state) {
    auto image = load_image(png_path());
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond)->UseRealTime();

void detect_engine(benchmark::State& state, Execution execution) {
  for (auto _ : state) benchmark::DoNotOptimize(detect_scale(decoded(), execution));
}
void BM_DetectScaleEngine(benchmark::State& state) { detect_engine(state, Execution::Parallel); }
void BM_DetectScaleEngineSequential(benchmark::State& state) { detect_engine(state, Execution::Sequential); }
BENCHMARK(BM_DetectScaleEngine)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectScaleEngineSequential)->Unit(benchmark::kMillisecond)->UseRealTime();

// The parts, to show where the time goes.
void BM_GridPeriod(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(grid_period(decoded()));
}
void BM_FindScale(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(find_scale(decoded()));
}
void BM_FindScaleSequential(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(find_scale(decoded(), Execution::Sequential));
}
BENCHMARK(BM_GridPeriod)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindScale)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindScaleSequential)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's real time per iteration (the median when repeated) so
// that main can print ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !times.contains(run.run_name.str()))
        times[run.run_name.str()] = run.GetAdjustedRealTime();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        times[run.run_name.str()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // A warm engine: parallel detection finds the worker threads running.
  parallel_for(2, [](std::size_t) {});
  const RgbaImage& image = decoded();
  const ScaleDetectionResult r = detect_scale(image);
  std::printf("image %ux%u, PNG %ju bytes: detected scale %u, confidence %.3f\n", image.width, image.height,
              static_cast<std::uintmax_t>(std::filesystem::file_size(png_path())), r.detected_scale,
              static_cast<double>(r.confidence));

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove(png_path());

  const auto& t = reporter.times;
  auto ratio = [&](const char* name) {
    const auto a = t.find(name), b = t.find("BM_DecodePng/real_time");
    if (a != t.end() && b != t.end() && b->second > 0) std::printf("ratio %-45s %.3f\n", name, a->second / b->second);
  };
  std::printf("\nengine time / PNG decode time (goals: sequential at most 0.5, parallel at most 0.25)\n");
  ratio("BM_DetectScaleEngine/real_time");
  ratio("BM_DetectScaleEngineSequential/real_time");

  std::printf("\ndetection / decode of the same image, medians:\n");
  print_set("2048 x 2048 tiled with an 8x sprite", {tiled(upscale(shaped_sprite(32, 32, 1), 8), 2048, 2048)},
            "seq <= 0.5, par <= 0.25");
  std::vector<RgbaImage> large;
  std::uint32_t seed = 2;
  for (const auto& [native, factor] :
       {std::pair{96u, 8u}, {128u, 6u}, {192u, 4u}, {154u, 5u}, {110u, 7u}, {85u, 9u}, {76u, 10u}, {64u, 12u}})
    large.push_back(upscale(shaped_sprite(native, native, seed++), factor));
  print_set("about 768 px upscaled sprites (8)", large, "seq <= 1.0, par <= 0.5");
  // Upscales that are not exact take the spectral search and the grid-line judgement.
  print_set("2048 x 2048 4x art as JPEG at quality 85", {jpeg_round_trip(decoded(), 85)}, "seq <= 0.5, par <= 0.25");
  std::vector<RgbaImage> compressed, blurred;
  for (const RgbaImage& image : large) {
    compressed.push_back(jpeg_round_trip(image, 85));
    blurred.push_back(gaussian_blur(image, 0.8));
  }
  print_set("the same sprites as JPEG at quality 85 (8)", compressed, "seq <= 1.0, par <= 0.5");
  print_set("the same sprites blurred, radius 0.8 (8)", blurred, "seq <= 1.0, par <= 0.5");
  std::vector<RgbaImage> small;
  for (const std::uint32_t side : {16u, 24u, 32u, 48u, 64u}) small.push_back(shaped_sprite(side, side, seed++));
  print_set("native sprites 16 to 64 px (5)", small, "at most 2.0");
  return 0;
}
