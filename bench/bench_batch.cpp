// SPDX-License-Identifier: GPL-3.0-or-later
// A batch of 200 small images in a workspace against the same load + steps + save
// done alone, per file: the price of hashing, backing up, listing in the journal and
// replacing atomically. Prints the ratio (goal: at most 1.3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/file_replace.h"
#include "commands/batch_bodies.h"
#include "engine/image/image_io.h"
#include "temp_dir.h"

namespace {

using namespace quarvel;
namespace fs = std::filesystem;

constexpr int kFiles = 200;
constexpr int kPairs = 21;

// 16 × 16 art of random colours drawn at scale 4, some pixels slightly transparent.
RgbaImage small_sprite(std::uint32_t seed) {
  std::mt19937 rng(seed);
  RgbaImage art(16, 16);
  for (auto& byte : art.pixels) byte = static_cast<std::uint8_t>(rng() & 0xf0);
  for (std::size_t i = 3; i < art.pixels.size(); i += 4) art.pixels[i] = (rng() % 4 == 0) ? 250 : 255;
  RgbaImage image(64, 64);
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) image.set(x, y, art.get(x / 4, y / 4));
  return image;
}

struct Batch {
  testing::TempDir dir;
  fs::path root = dir / "workspace";
  std::vector<std::string> paths;
  std::vector<std::string> originals;
  BatchSteps steps;

  Batch() {
    fs::create_directories(root);
    fs::create_directories(used);
    for (int i = 0; i < kFiles; ++i) {
      paths.push_back((root / ("sprite" + std::to_string(i) + ".png")).string());
      (void)save_image(small_sprite(i), paths.back());
      std::ifstream in(paths.back(), std::ios::binary);
      originals.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    steps.downscale = true;
    steps.alpha = AlphaSettings{10, 200, 254};
  }
  // Originals back in place and an empty cache, so that every file is backed up again.
  // The used cache is moved aside, not deleted: on some file systems a burst of
  // deletions makes every file created in the next minutes slower, which would
  // charge this scaffolding to the runs that follow.
  void reset() {
    for (int i = 0; i < kFiles; ++i) std::ofstream(paths[i], std::ios::binary | std::ios::trunc) << originals[i];
    if (fs::exists(root / ".quarvel")) fs::rename(root / ".quarvel", used / std::to_string(resets++));
    fs::create_directories(root / ".quarvel" / "cache");
  }
  fs::path used = dir / "used";  // beside the workspace: caches moved out of it
  int resets = 0;
};

Batch& batch() {
  static Batch b;
  return b;
}

void load_process_save_alone(Batch& b) {
  for (const auto& path : b.paths) {
    auto image = load_image(path);
    apply_batch_steps(*image, b.steps);
    benchmark::DoNotOptimize(save_image(*image, path));
  }
}

BatchJob batch_job(Batch& b) {
  BatchJob job;
  job.emit = [](std::string_view, std::string payload) { benchmark::DoNotOptimize(payload); };
  job.paths = b.paths;
  job.total = b.paths.size();
  job.workspace_path = b.root.string();
  job.steps = b.steps;
  job.cancel = std::make_shared<std::atomic<bool>>(false);
  return job;
}

void BM_LoadProcessSaveAlone(benchmark::State& state) {
  auto& b = batch();
  for (auto _ : state) {
    state.PauseTiming();
    b.reset();
    state.ResumeTiming();
    load_process_save_alone(b);
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_BatchRunInWorkspace(benchmark::State& state) {
  auto& b = batch();
  for (auto _ : state) {
    state.PauseTiming();
    b.reset();
    BatchJob job = batch_job(b);
    state.ResumeTiming();
    batch_process_body(std::move(job));
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

template <class F>
double seconds_of(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

BENCHMARK(BM_LoadProcessSaveAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchRunInWorkspace)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The ratio from interleaved pairs, so that a busy machine slows both sides alike;
  // the median pair is reported.
  auto& b = batch();
  std::vector<double> ratios;
  double alone_total = 0, run_total = 0;
  for (int pair = 0; pair < kPairs; ++pair) {
    b.reset();
    double alone = seconds_of([&] { load_process_save_alone(b); });
    b.reset();
    BatchJob job = batch_job(b);
    double run = seconds_of([&] { batch_process_body(std::move(job)); });
    ratios.push_back(run / alone);
    alone_total += alone;
    run_total += run;
  }
  std::sort(ratios.begin(), ratios.end());
  // What one flushed, renamed replacement costs on this disk right now: the batch adds
  // a backup and a journal entry per file, overlapped with the image work.
  const auto probe = b.root / "probe.bin";
  const double replace_ms = seconds_of([&] {
                              for (int i = 0; i < 20; ++i) (void)replace_file(probe, std::string_view(b.originals[0]));
                            }) *
                            1e3 / 20;
  std::printf(
      "per file: batch in a workspace %.3f ms, load + process + save alone %.3f ms; "
      "ratio %.2f (median of %zu interleaved pairs, range %.2f to %.2f; goal <= 1.3); "
      "one atomic file replacement %.3f ms\n",
      run_total * 1e3 / (kPairs * double(kFiles)), alone_total * 1e3 / (kPairs * double(kFiles)),
      ratios[ratios.size() / 2], ratios.size(), ratios.front(), ratios.back(), replace_ms);
  benchmark::Shutdown();
  return 0;
}
