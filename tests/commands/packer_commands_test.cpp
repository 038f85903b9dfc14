// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "engine/image/image_io.h"
#include "../temp_dir.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

class PackerCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { register_packer_commands(table_); }

  // The answer's JSON text, or "error: " and the error string.
  std::string call(const nlohmann::json& args) {
    // The respond callback fulfils a promise whose future is waited on. An error answer's JSON
    // string is unquoted and prefixed with "error: ".
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    CommandRequest request;
    request.name = "pack_sprites_command";
    request.args = args;
    request.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
    EXPECT_TRUE(Dispatcher(state_, table_).invoke_handler(std::move(request)));
    Answer answer = future.get();
    return answer.ok ? answer.json : "error: " + nlohmann::json::parse(answer.json).get<std::string>();
  }

  std::string sprite(const char* name, std::uint32_t w, std::uint32_t h) {
    const std::string path = (dir_ / name).string();
    // Every byte is 200, so each pixel has the same colour with alpha 200.
    EXPECT_TRUE(save_image(RgbaImage(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 200)), path));
    return path;
  }

  CommandTable table_;
  AppState state_;
  testing::TempDir temp_;
  fs::path dir_ = temp_.path();
};

// sort_order height puts the taller sprite first, and export_metadata is off in this form.
const nlohmann::json kSettings = nlohmann::json::parse(
    R"({"max_width": 24, "item_padding": 0, "row_padding": 0, "border_padding": 2,
        "background_color": [0, 0, 0, 0], "sort_order": "height", "export_metadata": false})");

TEST_F(PackerCommandsTest, AnswersThePackResult) {
  const std::string a = sprite("a.png", 10, 4), b = sprite("b.png", 10, 10);
  const std::string sheet = (dir_ / "sheet.png").string();
  // Sorted by height, b (10 tall) comes first at (2, 2) and a follows at x = 12. The sheet is 2 +
  // 10 + 10 + 2 = 24 wide and 2 + 10 + 2 = 14 tall.
  EXPECT_EQ(
      call({{"inputPaths", {a, b}}, {"outputPath", sheet}, {"settings", kSettings}}),
      R"({"sprite_sheet":")" + sheet +
          R"(","width":24,"height":14,"items":{"a":{"x":12,"y":2,"w":10,"h":4},"b":{"x":2,"y":2,"w":10,"h":10}}})");
  // The array form of the settings, and a sort order given as a one-member object.
  auto array_settings = nlohmann::json::parse(R"([24, 0, 0, 2, [0, 0, 0, 0], {"none": null}, true])");
  // The array form turns export_metadata on, so sheet.json appears beside the sheet.
  EXPECT_TRUE(call({{"inputPaths", {a, b}}, {"outputPath", sheet}, {"settings", array_settings}})
                  .starts_with(R"({"sprite_sheet":)"));
  EXPECT_TRUE(fs::exists(dir_ / "sheet.json"));
}

TEST_F(PackerCommandsTest, RejectsArgumentsInReadingOrderAndReportsBodyErrors) {
  const std::string a = sprite("a.png", 2, 2);
  const std::string missing = (dir_ / "gone.png").string();
  auto bad_order = kSettings;
  bad_order["sort_order"] = "area";
  // Arguments are read as inputPaths, outputPath, then settings, and the first one that fails is
  // reported. Each case therefore fails one step later than the one before it. Once reading
  // succeeds, errors from the packing itself come back prefixed with their kind.
  const std::pair<nlohmann::json, std::string> cases[] = {
      {{{"outputPath", 5}},
       "error: invalid args `inputPaths` for command `pack_sprites_command`: command pack_sprites_command missing "
       "required key inputPaths"},
      {{{"inputPaths", {a, 1}}, {"outputPath", 5}},
       "error: invalid args `inputPaths` for command `pack_sprites_command`: invalid type: integer `1`, expected a "
       "string"},
      {{{"inputPaths", {a}}, {"outputPath", nullptr}, {"settings", 1}},
       "error: invalid args `outputPath` for command `pack_sprites_command`: invalid type: null, expected a string"},
      {{{"inputPaths", {a}}, {"outputPath", "x.png"}, {"settings", bad_order}},
       "error: invalid args `settings` for command `pack_sprites_command`: unknown variant `area`, expected one of "
       "`height`, `width`, `name`, `none`"},
      {{{"inputPaths", nlohmann::json::array()}, {"outputPath", "x.png"}, {"settings", kSettings}},
       "error: Invalid parameter: No input files provided"},
      {{{"inputPaths", {missing}}, {"outputPath", "x.png"}, {"settings", kSettings}},
       "error: Processing error: Failed to load " + missing + ": No such file or directory (os error 2)"},
  };
  for (const auto& [args, answer] : cases) EXPECT_EQ(call(args), answer) << args.dump();
  // x.png is a relative path, and the failing calls must not have created it in the working
  // folder.
  EXPECT_FALSE(fs::exists("x.png"));
}

}  // namespace
}  // namespace quarvel
