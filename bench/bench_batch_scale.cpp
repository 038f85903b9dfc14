// SPDX-License-Identifier: GPL-3.0-or-later
// A batch run over 1,000, 4,000 and 16,000 small images, in a workspace and
// without one: time and bytes written per file, and their ratios. A run in a
// workspace backs up, journals and replaces every file; its cost per file should
// stay within 3x of the run without a workspace, whatever the number of files.
// Each count runs three interleaved pairs, so that a busy disk slows both sides
// alike; medians are printed. Usage: bench_batch_scale [counts...]
// (default 1000 4000 16000)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "commands/batch_bodies.h"
#include "engine/image/image_io.h"
#include "temp_dir.h"

namespace {

using namespace quarvel;
namespace fs = std::filesystem;

// 8 × 8 art of random colours drawn at scale 2, some pixels slightly transparent.
RgbaImage small_sprite(std::uint32_t seed) {
  std::mt19937 rng(seed);
  RgbaImage image(16, 16);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) {
      Rgba colour{static_cast<std::uint8_t>(rng() & 0xf0), static_cast<std::uint8_t>(rng() & 0xf0),
                  static_cast<std::uint8_t>(rng() & 0xf0), static_cast<std::uint8_t>(rng() % 4 == 0 ? 250 : 255)};
      for (std::uint32_t dy = 0; dy < 2; ++dy)
        for (std::uint32_t dx = 0; dx < 2; ++dx) image.set(x * 2 + dx, y * 2 + dy, colour);
    }
  return image;
}

// Bytes this process has handed to write() so far (all its threads).
std::uint64_t bytes_written() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

constexpr int kPairs = 3;

struct Measure {
  double seconds = 0;
  std::uint64_t bytes = 0;
};

struct Folder {
  testing::TempDir dir;
  fs::path root = dir / "workspace";
  std::vector<std::string> paths;
  std::vector<std::string> originals;

  explicit Folder(int count) {
    fs::create_directories(root);
    fs::create_directories(used);
    for (int i = 0; i < count; ++i) {
      paths.push_back((root / ("s" + std::to_string(100000 + i) + ".png")).string());
      (void)save_image(small_sprite(static_cast<std::uint32_t>(i)), paths.back());
      std::ifstream in(paths.back(), std::ios::binary);
      originals.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  // Originals back in place and an empty state folder, so that every file is backed
  // up. A used state folder is moved aside, not deleted: on some file systems (online
  // discard) deleting thousands of files slows the flushes of the next minutes, which
  // would charge this scaffolding to the runs that follow.
  void reset() {
    for (std::size_t i = 0; i < paths.size(); ++i)
      std::ofstream(paths[i], std::ios::binary | std::ios::trunc) << originals[i];
    if (fs::exists(root / ".quarvel")) fs::rename(root / ".quarvel", used / std::to_string(resets++));
    fs::create_directories(root / ".quarvel" / "cache");
    ::sync();
  }
  fs::path used = dir / "used";  // beside the folder: state folders moved out of it
  int resets = 0;

  Measure run(bool in_workspace) {
    reset();
    BatchJob job;
    job.paths = paths;
    job.total = paths.size();
    if (in_workspace) job.workspace_path = root.string();
    job.steps.downscale = true;
    job.steps.alpha = AlphaSettings{10, 200, 254};
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t bytes_before = bytes_written();
    const auto start = std::chrono::steady_clock::now();
    batch_process_body(std::move(job));
    Measure m;
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.bytes = bytes_written() - bytes_before;
    return m;
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1000, 4000, 16000};
  std::printf("%7s | %-27s | %-27s | %-13s\n", "files", "without a workspace", "in a workspace", "ratio");
  std::printf("%7s | %12s %14s | %12s %14s | %6s %6s\n", "", "ms per file", "bytes per file", "ms per file",
              "bytes per file", "time", "bytes");
  auto median = [](std::vector<Measure> runs, auto key) {
    std::sort(runs.begin(), runs.end(), [&](const Measure& a, const Measure& b) { return key(a) < key(b); });
    return runs[runs.size() / 2];
  };
  for (int count : counts) {
    Folder folder(count);
    std::vector<Measure> alone_runs, workspace_runs;
    for (int pair = 0; pair < kPairs; ++pair) {
      alone_runs.push_back(folder.run(false));
      workspace_runs.push_back(folder.run(true));
    }
    const Measure alone = median(alone_runs, [](const Measure& m) { return m.seconds; });
    const Measure workspace = median(workspace_runs, [](const Measure& m) { return m.seconds; });
    const double n = count;
    std::printf("%7d | %12.3f %14.0f | %12.3f %14.0f | %6.2f %6.2f\n", count, alone.seconds * 1e3 / n, alone.bytes / n,
                workspace.seconds * 1e3 / n, workspace.bytes / n, workspace.seconds / alone.seconds,
                double(workspace.bytes) / double(alone.bytes));
    std::fflush(stdout);
  }
  std::printf("goal: time ratio within 3 and flat in the number of files\n");
  return 0;
}
