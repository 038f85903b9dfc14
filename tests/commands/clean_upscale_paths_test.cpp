// SPDX-License-Identifier: GPL-3.0-or-later
// A clean upscale with margins, through the commands as the page sends them: the
// analysis suggests the native size (its count of cells), the editor's Save at that size and a batch run
// both write the native sprite, trimmed.
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "command_host.h"
#include "engine/image/image_io.h"
#include "engine/scale/downscale.h"
#include "../engine/scale_test_images.h"

namespace quarvel {
namespace {

using namespace test_images;
using nlohmann::json;

TEST(CleanUpscalePaths, TheEditorsSaveAndABatchBringBackTheNativeSprite) {
  struct Case {
    const char* name;
    RgbaImage native;
    std::uint32_t scale, left, top, right, bottom;
  };
  const Case cases[] = {
      // The resize to the suggested size used to drift across block edges here.
      {"5x with 23-pixel margins", sprite(31, 32, 1), 5, 23, 23, 23, 23},
      {"6x, not its divisor 3", shaped_sprite(20, 18, 2), 6, 7, 2, 11, 5},
      {"11x off the grid on both axes", shaped_sprite(16, 24, 3), 11, 8, 3, 0, 9},
  };
  testing::CommandHost host;
  batch_fixtures::TempDir dir;
  const std::string input = (dir.path() / "in.png").string(), saved = (dir.path() / "saved.png").string(),
                    batched = (dir.path() / "batched.png").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbaImage art = upscale(c.native, c.scale);
    const RgbaImage canvas = placed(art, c.left + art.width + c.right, c.top + art.height + c.bottom, c.left, c.top);
    ASSERT_TRUE(save_image(canvas, input));
    const RgbaImage expected = trim_to_visible(c.native);

    const Answer detected = host.call("detect_scale_command", {{"inputPath", input}});
    ASSERT_TRUE(detected.ok) << detected.json;
    const json result = json::parse(detected.json);
    EXPECT_EQ(result["detected_scale"], c.scale);
    EXPECT_EQ(result["confidence"], 1.0);
    EXPECT_EQ(result["is_ai_upscaled"], true);
    // The suggestion counts the cells over the margins too, a cut one once it is at
    // least half a cell wide.
    auto margin_cells = [&](std::uint32_t margin) { return (2 * margin + c.scale) / (2 * c.scale); };
    const json suggested = result["estimated_native_size"];
    EXPECT_EQ(suggested, json::array({c.native.width + margin_cells(c.left) + margin_cells(c.right),
                                      c.native.height + margin_cells(c.top) + margin_cells(c.bottom)}));

    const Answer save = host.call(
        "process_and_save_command",
        {{"inputPath", input},
         {"outputPath", saved},
         {"downscaleSettings",
          {{"enabled", true}, {"auto_trim", true}, {"target_width", suggested[0]}, {"target_height", suggested[1]}}}});
    ASSERT_TRUE(save.ok) << save.json;
    EXPECT_EQ(load_image(saved), expected);

    std::filesystem::copy_file(input, batched, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(host.call("batch_process_command", {{"paths", {batched}}, {"downscaleEnabled", true}}).ok);
    EXPECT_EQ(load_image(batched), expected);
  }
}

}  // namespace
}  // namespace quarvel
