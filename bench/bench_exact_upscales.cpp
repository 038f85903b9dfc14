// SPDX-License-Identifier: GPL-3.0-or-later
// Clean upscales against the three paths that bring them back: the test images'
// sprites, each upscaled by nearest neighbour by every scale from 3 to 20 and set
// on a transparent canvas with random margins, go through the real commands as the
// page sends them, and the share that comes back as the native sprite (trimmed),
// pixel for pixel, is printed per path (goal: at least 99.5 % on each):
//   detection  detect_scale_command judges the file upscaled and downscale_image_command
//              (auto-trim, no padding) writes the native sprite;
//   save       the editor's Save after "Confirm & Continue" with the suggested size:
//              process_and_save_command with the downscale step alone, its targets
//              the estimated native size (no downscale is sent when not judged upscaled);
//   batch      batch_process_command with the downscale step alone, no workspace.
// Usage: bench_exact_upscales [--sprites N]   (a prefix of the sprite list; default all)
// Measures; asserts nothing.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_commands.h"
#include "commands/command_host.h"
#include "engine/image/image_io.h"
#include "engine/scale/downscale.h"
#include "test_sprites.h"

namespace {

using namespace quarvel;
using namespace quarvel::bench_sprites;
using namespace quarvel::bench_commands;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint32_t kMinScale = 3, kMaxScale = 20;
constexpr std::uint32_t kMaxMargin = 40;

bool file_is(const std::string& path, const RgbaImage& expected) {
  const auto loaded = load_image(path);
  return loaded && *loaded == expected;
}

struct Tally {
  std::uint32_t cases = 0, detection = 0, save = 0, batch = 0;
};

double percent(std::uint32_t part, std::uint32_t whole) { return whole == 0 ? 0.0 : 100.0 * part / whole; }

}  // namespace

int main(int argc, char** argv) {
  const auto kinds = sprite_kinds_from_args(argc, argv, "bench_exact_upscales");
  if (!kinds) return 2;
  std::vector<RgbaImage> sprites;
  for (const SpriteKind& kind : *kinds) sprites.push_back(kind.draw());

  const batch_fixtures::TempDir folder;
  const fs::path& dir = folder.path();
  const std::string input = (dir / "input.png").string(), downscaled = (dir / "downscaled.png").string(),
                    saved = (dir / "saved.png").string(), batched = (dir / "batched.png").string();

  testing::CommandHost commands;
  std::mt19937 rng(2024);
  std::vector<Tally> by_scale(kMaxScale + 1);
  Tally all;
  for (const RgbaImage& native : sprites) {
    const RgbaImage expected = trim_to_visible(native);
    for (std::uint32_t scale = kMinScale; scale <= kMaxScale; ++scale) {
      const RgbaImage art = upscale(native, scale);
      const std::uint32_t left = rng() % kMaxMargin, top = rng() % kMaxMargin;
      const std::uint32_t right = rng() % kMaxMargin, bottom = rng() % kMaxMargin;
      save_or_exit(placed(art, art.width + left + right, art.height + top + bottom, left, top), input);

      const json detected = call(commands, "detect_scale_command", {{"inputPath", input}});
      const bool upscaled = detected["is_ai_upscaled"].get<bool>() && detected["detected_scale"].get<int>() > 1;
      call(commands, "downscale_image_command",
           {{"inputPath", input},
            {"outputPath", downscaled},
            {"settings", {{"auto_trim", true}, {"pad_canvas", false}, {"canvas_multiple", 1}}}});
      const bool by_detection = upscaled && file_is(downscaled, expected);

      bool by_save = false;
      if (upscaled) {
        const json size = detected["estimated_native_size"];
        call(commands, "process_and_save_command",
             {{"inputPath", input},
              {"outputPath", saved},
              {"downscaleSettings",
               {{"enabled", true}, {"auto_trim", true}, {"target_width", size[0]}, {"target_height", size[1]}}}});
        by_save = file_is(saved, expected);
      }

      fs::copy_file(input, batched, fs::copy_options::overwrite_existing);
      call(commands, "batch_process_command", {{"paths", json::array({batched})}, {"downscaleEnabled", true}});
      const bool by_batch = file_is(batched, expected);

      for (Tally* t : {&all, &by_scale[scale]}) {
        ++t->cases;
        t->detection += by_detection;
        t->save += by_save;
        t->batch += by_batch;
      }
    }
  }

  std::printf("%zu sprites x scales %u..%u on transparent canvases with margins 0..%u\n", sprites.size(), kMinScale,
              kMaxScale, kMaxMargin - 1);
  std::printf("scale  detection    save   batch   (share that comes back as the native sprite)\n");
  for (std::uint32_t scale = kMinScale; scale <= kMaxScale; ++scale) {
    const Tally& t = by_scale[scale];
    std::printf("%5u  %8.1f%% %6.1f%% %6.1f%%\n", scale, percent(t.detection, t.cases), percent(t.save, t.cases),
                percent(t.batch, t.cases));
  }
  std::printf("all    %8.2f%% %6.2f%% %6.2f%%   of %u cases; goal at least 99.5%% on each\n",
              percent(all.detection, all.cases), percent(all.save, all.cases), percent(all.batch, all.cases),
              all.cases);
  return 0;
}
