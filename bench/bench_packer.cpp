// SPDX-License-Identifier: GPL-3.0-or-later
// Packing 1,000 sprites of 16 to 64 pixels into one sheet, against loading the same
// sprites alone; prints the ratio pack / load at the end (goal: at most 1.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "commands/packer_bodies.h"
#include "engine/image/image_io.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quarvel;

// Pixel-art-like sprites: a transparent surround and a few flat colour blocks.
RgbaImage make_sprite(std::mt19937& rng) {
  std::uniform_int_distribution<std::uint32_t> side(16, 64), byte(0, 255);
  RgbaImage image(side(rng), side(rng));
  const std::uint32_t block = 4;
  std::vector<Rgba> palette;
  for (int i = 0; i < 6; ++i)
    palette.push_back({static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(byte(rng)),
                       static_cast<std::uint8_t>(byte(rng)), 255});
  std::uniform_int_distribution<std::size_t> pick(0, palette.size() - 1);
  // Blocks are 4 pixels; starting at block 1 and stopping while another block still fits leaves at
  // least one block unset on every side. For width 18: 18/4 = 4, so bx runs 1 and 2, filling x 4
  // to 11 and leaving 0 to 3 and 12 to 17 untouched.
  for (std::uint32_t by = 1; by + 1 < image.height / block; ++by)
    for (std::uint32_t bx = 1; bx + 1 < image.width / block; ++bx) {
      const Rgba color = palette[pick(rng)];
      for (std::uint32_t y = by * block; y < (by + 1) * block; ++y)
        for (std::uint32_t x = bx * block; x < (bx + 1) * block; ++x) image.set(x, y, color);
    }
  return image;
}

struct SpriteSet {
  testing::TempDir dir;
  std::vector<std::string> paths;
  SpriteSet() {
    // The fixed seed makes every run write the same 1,000 sprites, and a failed save aborts
    // because each benchmark needs the full set.
    std::mt19937 rng(7);
    for (int i = 0; i < 1000; ++i) {
      std::string path = (dir / ("sprite_" + std::to_string(i) + ".png")).string();
      if (!save_image(make_sprite(rng), path)) std::abort();
      paths.push_back(std::move(path));
    }
  }
};

// The function-local static builds the set on the first call, so main calls this before timing to
// keep file writing out of the measurements. The temporary directory lasts until program exit.
SpriteSet& sprites() {
  static SpriteSet set;
  return set;
}

void BM_LoadSprites(benchmark::State& state) {
  const auto& paths = sprites().paths;
  for (auto _ : state) {
    for (const auto& path : paths) {
      auto image = load_image(path);
      benchmark::DoNotOptimize(image);
    }
  }
}
BENCHMARK(BM_LoadSprites)->Unit(benchmark::kMillisecond);

void BM_PackSprites(benchmark::State& state) {
  const auto& set = sprites();
  // Each iteration writes its sheet to this same path inside the sprite directory.
  const std::string output = (set.dir / "sheet.png").string();
  const PackerSettings settings{1024, 1, 1, 1, {0, 0, 0, 0}, SortOrder::Height, true};
  for (auto _ : state) {
    auto result = pack_sprites_body(set.paths, output, settings);
    if (!result) state.SkipWithError(result.error().message.c_str());
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_PackSprites)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration so the ratio can be printed after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Only plain iteration runs with a nonzero count are kept, not aggregates. They are keyed by
  // function name, so a later run of the same name replaces an earlier one. The runs are then
  // passed on so console output is unchanged.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        seconds_[run.run_name.function_name] = run.real_accumulated_time / static_cast<double>(run.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  // Gives 0 for a benchmark that never reported, for example one left out by a filter; main uses
  // this to skip the ratio.
  double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  sprites();  // write the inputs before any timing
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double load = reporter.seconds("BM_LoadSprites");
  const double pack = reporter.seconds("BM_PackSprites");
  // With load at 0.040 s and pack at 0.050 s per iteration, this prints 1.25.
  if (load > 0 && pack > 0) std::printf("pack / load ratio: %.2f (goal <= 1.5)\n", pack / load);
  benchmark::Shutdown();
  return 0;
}
