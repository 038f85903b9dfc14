// SPDX-License-Identifier: GPL-3.0-or-later
// The clean-up steps: the colour merge with the grid-indexed cluster search against
// the direct first-fit search (80,000 distinct colours, thresholds 2 and 8), and the
// preview command end to end on a 1024 × 1024 upscaled sprite against loading and
// PNG-encoding the same image. Prints the ratios at the end (goals: merge
// direct / indexed >= 10; preview / (load + encode) <= 1.5).
#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <random>
#include <string>
#include <unordered_set>

#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "engine/cleanup/color_merge.h"
#include "engine/image/image_io.h"
#include "temp_dir.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

// 400 × 200 pixels, every one a different colour drawn at random from the cube.
const RgbaImage& distinct_colours() {
  // Built once, on first call, by an immediately run lambda, and held in a static, so every
  // benchmark reads the same image; main calls distinct_labs (which calls this) before any timing,
  // so generating it is never measured.
  static const RgbaImage image = [] {
    RgbaImage out(400, 200);
    std::mt19937 rng(2024);
    std::unordered_set<std::uint32_t> seen;
    std::uint32_t i = 0;
    // 400 × 200 is exactly 80,000, so the loop fills each pixel once; a repeated colour is drawn
    // again without advancing i.
    while (i < 80000) {
      const std::uint32_t c = rng() & 0xffffff;
      if (!seen.insert(c).second) continue;
      // Pixel i goes to column i % 400 and row i / 400 (i = 401 lands at (1, 1)); the low byte
      // becomes red, the next green, the next blue, and alpha is always opaque.
      out.set(i % 400, i / 400, {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16), 255});
      ++i;
    }
    return out;
  }();
  return image;
}

// The same colours in Lab, in merge order (every count is 1, so first seen first).
const std::vector<Lab>& distinct_labs() {
  static const std::vector<Lab> labs = [] {
    std::vector<Lab> out;
    const auto& px = distinct_colours().pixels;
    // The pixel buffer is RGBA, four bytes per pixel, so step i reads pixel i / 4 and skips alpha.
    for (std::size_t i = 0; i < px.size(); i += 4) out.push_back(srgb_to_lab(px[i], px[i + 1], px[i + 2]));
    return out;
  }();
  return labs;
}

// The cluster search alone.
void search(benchmark::State& state, ClusterSearch how) {
  const std::vector<std::uint32_t> counts(distinct_labs().size(), 1);
  // The benchmark's Arg (2 or 8) becomes the merge threshold.
  const float threshold = static_cast<float>(state.range(0));
  for (auto _ : state) {
    ColorClusters clusters = cluster_colors(distinct_labs(), counts, threshold, how);
    benchmark::DoNotOptimize(clusters.centres.data());
  }
}
void BM_SearchDirect(benchmark::State& state) { search(state, ClusterSearch::Direct); }
void BM_SearchIndexed(benchmark::State& state) { search(state, ClusterSearch::Indexed); }
BENCHMARK(BM_SearchDirect)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchIndexed)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole merge: counting, Lab conversion, search, remapping.
void merge(benchmark::State& state, ClusterSearch search) {
  const float threshold = static_cast<float>(state.range(0));
  MergeResult result;
  for (auto _ : state) {
    // A fresh copy each iteration, because the merge remaps the pixels it is given; the copy is
    // timed on both the Direct and the Indexed side alike.
    RgbaImage image = distinct_colours();
    result = merge_colors_lab(image, threshold, search);
    benchmark::DoNotOptimize(image.pixels.data());
  }
  // Reports the cluster count of the last iteration only; each iteration works on the same input.
  state.counters["clusters"] = static_cast<double>(result.clusters_created);
}
void BM_MergeDirect(benchmark::State& state) { merge(state, ClusterSearch::Direct); }
void BM_MergeIndexed(benchmark::State& state) { merge(state, ClusterSearch::Indexed); }
BENCHMARK(BM_MergeDirect)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MergeIndexed)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// 128 × 128 art of a few colours in soft-edged blobs, upscaled 8 times, on a flat background.
const std::string& sprite_path() {
  // A static directory lives until the program exits, so the file stays for every preview and load
  // benchmark.
  static const testing::TempDir dir;
  static const std::string path = [] {
    const Rgba palette[] = {{20, 20, 30, 255},  {230, 60, 50, 255}, {250, 200, 60, 255},
                            {60, 170, 80, 255}, {50, 90, 200, 255}, {240, 240, 235, 255}};
    std::mt19937 rng(7);
    RgbaImage image(1024, 1024);
    for (std::uint32_t y = 0; y < 128; ++y)
      for (std::uint32_t x = 0; x < 128; ++x) {
        // The disc test is done in doubles, since x and y are unsigned and x - 64 in integers
        // would wrap below 64; the disc has radius 52 around art pixel (64, 64).
        const bool inside = (x - 64.0) * (x - 64.0) + (y - 64.0) * (y - 64.0) < 52.0 * 52.0;
        Rgba c = inside ? palette[rng() % 6] : Rgba{255, 0, 255, 255};
        if (inside)
          c[0] = static_cast<std::uint8_t>(
              std::min<std::uint32_t>(255u, c[0] + static_cast<std::uint32_t>(rng() % 4u)));  // upscaler noise
        // Each art pixel fills an 8 × 8 block, so 128 art pixels make 1024 image pixels per side.
        for (std::uint32_t dy = 0; dy < 8; ++dy)
          for (std::uint32_t dx = 0; dx < 8; ++dx) image.set(x * 8 + dx, y * 8 + dy, c);
      }
    const std::string p = (dir / "sprite.png").string();
    // Aborts rather than go on, because every preview and load benchmark reads this file.
    if (!save_image(image, p)) std::abort();
    return p;
  }();
  return path;
}

void BM_LoadAndEncode(benchmark::State& state) {
  for (auto _ : state) {
    auto image = load_image(sprite_path());
    auto png = encode_png(*image);
    benchmark::DoNotOptimize(png->data());
  }
}
BENCHMARK(BM_LoadAndEncode)->Unit(benchmark::kMillisecond)->UseRealTime();

void preview(benchmark::State& state, const char* settings_json) {
  // Static, so the image commands are registered once and the table and app state are shared by
  // both preview benchmarks; only the dispatcher is made per call.
  static CommandTable table = [] {
    CommandTable t;
    register_image_commands(t);
    return t;
  }();
  static AppState app;
  Dispatcher dispatcher(app, table);
  nlohmann::json args = nlohmann::json::parse(settings_json);
  args["inputPath"] = sprite_path();
  std::size_t answer_bytes = 0;
  for (auto _ : state) {
    std::promise<Answer> promise;
    // The answer comes back through the respond callback; waiting on the future makes each
    // iteration time one request through to its answer.
    auto future = promise.get_future();
    CommandRequest request;
    request.name = "generate_preview_command";
    request.args = args;
    request.respond = [&promise](Answer a) { promise.set_value(std::move(a)); };
    dispatcher.invoke_handler(std::move(request));
    const Answer answer = future.get();
    if (!answer.ok) state.SkipWithError(answer.json.c_str());
    // Counts the binary payload when the answer carries one, else the JSON text.
    answer_bytes = answer.bytes ? answer.bytes->size() : answer.json.size();
  }
  state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
}

// The post-processing preview of the editor: every step, downscaled by the scale search.
void BM_PreviewAllSteps(benchmark::State& state) {
  preview(state, R"({"downscaleSettings": {"enabled": true, "auto_trim": true},
                     "backgroundSettings": {"tolerance": 10},
                     "alphaSettings": [100, 200, 255],
                     "mergeSettings": {"threshold": 8},
                     "outlineSettings": {"color": [0, 0, 0, 255], "connectivity": "eight", "thickness": 1,
                                         "edge_transparent_cutoff": 0}})");
}
// Every step at full size, then the 1024 × 1024 result encoded.
void BM_PreviewFullSize(benchmark::State& state) {
  preview(state, R"({"backgroundSettings": {"tolerance": 10},
                     "alphaSettings": [100, 200, 255],
                     "mergeSettings": {"threshold": 8},
                     "outlineSettings": {"color": [0, 0, 0, 255], "connectivity": "eight", "thickness": 1,
                                         "edge_transparent_cutoff": 0}})");
}
BENCHMARK(BM_PreviewAllSteps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewFullSize)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's real time per iteration so the ratios can be printed after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps only plain iteration runs, not aggregates such as means, and divides accumulated real
  // time by iterations to get seconds per iteration, keyed by names such as
  // "BM_SearchDirect/2/real_time".
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        seconds_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    // Passes the runs on so the usual console table is still printed.
    ConsoleReporter::ReportRuns(runs);
  }
  void ratio(const char* label, const std::string& a, const std::string& b, const char* goal) const {
    auto x = seconds_.find(a), y = seconds_.find(b);
    // Prints nothing when either benchmark did not run (a filter can leave one out) or the
    // denominator is zero.
    if (x != seconds_.end() && y != seconds_.end() && y->second > 0)
      std::printf("%-48s %8.2f  (%s)\n", label, x->second / y->second, goal);
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace
}  // namespace quarvel

int main(int argc, char** argv) {
  using namespace quarvel;
  benchmark::Initialize(&argc, argv);
  // Builds the Lab list, and with it the colour image, before timing starts.
  distinct_labs();
  sprite_path();  // write the input before any timing
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The keys match the run names: Arg appends "/2" or "/8" and UseRealTime appends "/real_time".
  for (const char* t : {"2", "8"}) {
    reporter.ratio(("cluster search direct / indexed, threshold " + std::string(t)).c_str(),
                   "BM_SearchDirect/" + std::string(t) + "/real_time",
                   "BM_SearchIndexed/" + std::string(t) + "/real_time", "goal >= 10");
    reporter.ratio(("whole merge direct / indexed, threshold " + std::string(t)).c_str(),
                   "BM_MergeDirect/" + std::string(t) + "/real_time",
                   "BM_MergeIndexed/" + std::string(t) + "/real_time", "goal >= 10");
  }
  // Both preview benchmarks are compared with loading and encoding the same 1024 × 1024 sprite,
  // the least a preview of it must do.
  reporter.ratio("preview (all steps) / (load + encode)", "BM_PreviewAllSteps/real_time", "BM_LoadAndEncode/real_time",
                 "goal <= 1.5");
  reporter.ratio("preview (full size) / (load + encode)", "BM_PreviewFullSize/real_time", "BM_LoadAndEncode/real_time",
                 "goal <= 1.5");
  benchmark::Shutdown();
  return 0;
}
