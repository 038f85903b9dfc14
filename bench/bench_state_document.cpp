// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the workspace state document, which is read in one pass: the time must
// grow with the document's size, not its square. Prints the ratio of 40,000
// sources to 10,000 (goal: at most 4.5), the time of 100,000 sources (goal: under
// a second) and of 200,000 unknown top-level keys, each the median of interleaved runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "workspace/state_document.h"

namespace {

using namespace quarvel;

constexpr int kRuns = 7;

// A document as the program writes it: every source with its original and one
// post-processed version.
std::string document_with_sources(int count) {
  WorkspaceState state;
  state.workspace = "/home/user/art/pack";
  for (int i = 0; i < count; ++i) {
    SourceState source;
    char hash[65];
    std::snprintf(hash, sizeof hash, "%064x", i);
    source.hash = hash;
    source.detected_scale = 4;
    source.current_version = "v2";
    source.versions.push_back({"v1", VersionType::Original, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                               "2026-03-01T10:20:30.250+00:00"});
    source.versions.push_back({"v2", VersionType::PostProcessed, std::nullopt, "v1",
                               PostProcessSettings{true, 10, 200, true, 3.0f, true, Rgba{17, 6, 2, 255}, 1},
                               std::nullopt, "2026-03-01T10:21:00.000Z"});
    state.sources.emplace("sprites/sprite_" + std::to_string(i) + ".png", std::move(source));
  }
  return workspace_state_to_pretty_json(state);
}

std::string document_with_unknown_keys(int count) {
  std::string text = R"({"version":1,"workspace":"/w","sources":{},"globalSettings":[3,[17,6,2,255],1],)"
                     R"("exportSettings":{})";
  for (int i = 0; i < count; ++i) text += ",\n  \"unknown_" + std::to_string(i) + "\": [1, {\"a\": null}]";
  return text + "\n}";
}

const std::string& document(int sources) {
  static std::map<int, std::string> made;  // entries stay where they are as others are added
  auto [at, added] = made.try_emplace(sources);
  if (added) at->second = document_with_sources(sources);
  return at->second;
}

const std::string& unknown_keys_document() {
  static const std::string text = document_with_unknown_keys(200'000);
  return text;
}

void parse(const std::string& text) {
  auto state = parse_workspace_state(text);
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().message.c_str());
    std::abort();
  }
  benchmark::DoNotOptimize(state);
}

void BM_ParseSources(benchmark::State& state) {
  const std::string& text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) parse(text);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseSources)->Arg(10'000)->Arg(40'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ParseUnknownTopLevelKeys(benchmark::State& state) {
  const std::string& text = unknown_keys_document();
  for (auto _ : state) parse(text);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseUnknownTopLevelKeys)->Unit(benchmark::kMillisecond);

// The quickest of three reads in a row: the first after another size finds cold caches.
double seconds_to_parse(const std::string& text) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    parse(text);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Interleaved, so that a busy machine slows every size alike.
  std::vector<double> ratios, small, large, huge, unknown;
  for (int run = 0; run < kRuns; ++run) {
    small.push_back(seconds_to_parse(document(10'000)));
    large.push_back(seconds_to_parse(document(40'000)));
    huge.push_back(seconds_to_parse(document(100'000)));
    unknown.push_back(seconds_to_parse(unknown_keys_document()));
    ratios.push_back(large.back() / small.back());
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf(
      "state document: 10,000 sources %.1f ms, 40,000 sources %.1f ms; ratio %.2f (median of %d, range %.2f "
      "to %.2f; goal <= 4.5); 100,000 sources (%.1f MB) %.0f ms (goal < 1000); 200,000 unknown top-level "
      "keys %.0f ms\n",
      median(small) * 1e3, median(large) * 1e3, median(ratios), kRuns, ratios.front(), ratios.back(),
      document(100'000).size() / 1e6, median(huge) * 1e3, median(unknown) * 1e3);
  benchmark::Shutdown();
  return 0;
}
