// Scale detection against the PNG decode of the same image: the engine's work in
// detect_scale_command after the decode (trim, grid test, scale search,
// confidence) as a ratio to decoding the 2048 × 2048 PNG of 4× upscaled art.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "engine/image_io.h"
#include "engine/scale_detection.h"
#include "engine/scale_search.h"
#include "engine/spectrum.h"

namespace {

using namespace quarvel;

constexpr std::uint32_t kNative = 512;
constexpr std::uint32_t kFactor = 4;

// Native art in the manner of a pixel-art scene: banded sky, shapes with one-pixel
// outlines, and dithered patches, from a small palette and a fixed seed.
RgbaImage native_art() {
  static constexpr Rgba palette[] = {{24, 20, 37, 255},   {62, 39, 49, 255},   {162, 38, 51, 255},
                                     {228, 59, 68, 255},  {247, 118, 34, 255}, {254, 174, 52, 255},
                                     {99, 199, 77, 255},  {62, 137, 72, 255},  {38, 92, 66, 255},
                                     {18, 78, 137, 255},  {0, 153, 219, 255},  {44, 232, 245, 255},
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

RgbaImage upscaled(const RgbaImage& native, std::uint32_t factor) {
  RgbaImage image(native.width * factor, native.height * factor);
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) image.set(x, y, native.get(x / factor, y / factor));
  return image;
}

const std::string& png_path() {
  static const std::string path = [] {
    const std::string p =
        (std::filesystem::temp_directory_path() / ("quarvel-bench-scale-" + std::to_string(::getpid()) + ".png"))
            .string();
    const auto bytes = encode_png(upscaled(native_art(), kFactor));
    if (!bytes) {
      std::fprintf(stderr, "encode failed: %s\n", bytes.error().message.c_str());
      std::exit(1);
    }
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    return p;
  }();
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

// detect_scale takes its image by value; the copy is made outside the timing.
void detect_engine(benchmark::State& state, Execution execution) {
  for (auto _ : state) {
    state.PauseTiming();
    RgbaImage copy = decoded();
    state.ResumeTiming();
    auto result = detect_scale(std::move(copy), execution);
    benchmark::DoNotOptimize(result);
  }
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
    if (a != t.end() && b != t.end() && b->second > 0)
      std::printf("ratio %-45s %.3f\n", name, a->second / b->second);
  };
  std::printf("\nengine time / PNG decode time (goal: at most 1.0 for the parallel engine)\n");
  ratio("BM_DetectScaleEngine/real_time");
  ratio("BM_DetectScaleEngineSequential/real_time");
  return 0;
}
