// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "commands/packer_bodies.h"
#include "engine/image/image_io.h"
#include "../temp_dir.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

// Fills a w × h image with a single colour.
RgbaImage solid(std::uint32_t w, std::uint32_t h, Rgba color) {
  RgbaImage image(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) image.set(x, y, color);
  return image;
}

// Takes the arguments in the order the PackerSettings aggregate lists its members, so calls read
// positionally.
PackerSettings settings(std::uint32_t max_width, std::uint32_t item, std::uint32_t row, std::uint32_t border,
                        Rgba background, SortOrder order, bool metadata) {
  return {max_width, item, row, border, background, order, metadata};
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// SetUp creates the out folder, so tests can check that nothing else was written into it.
class PackSpritesTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directory(dir_ / "out"); }

  std::string sprite_file(const std::string& relative, const RgbaImage& image) {
    const fs::path path = dir_ / relative;
    EXPECT_TRUE(save_image(image, path.string()));
    return path.string();
  }
  std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }
  std::string out(const char* name) { return (dir_ / "out" / name).string(); }

  testing::TempDir temp_;
  fs::path dir_ = temp_.path();
};

constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};

TEST_F(PackSpritesTest, WritesTheSheetAndItsMetadataBesideIt) {
  std::vector<std::string> inputs = {sprite_file("a.png", solid(10, 10, kRed)),
                                     sprite_file("b.png", solid(10, 8, kGreen))};
  const std::string sheet_path = out("hero.png");
  auto result = pack_sprites_body(inputs, sheet_path, settings(24, 0, 0, 2, kBlue, SortOrder::None, true));
  ASSERT_TRUE(result) << result.error().message;

  // With a border of 2 and no padding, a sits at (2, 2) and b right after it at x = 2 + 10 = 12.
  // The sheet is 2 + 10 + 10 + 2 = 24 wide and 2 + 10 + 2 = 14 tall, the row taking a's height.
  const PackResult expected{sheet_path, 24, 14, {{"a", {2, 2, 10, 10}}, {"b", {12, 2, 10, 8}}}};
  EXPECT_EQ(*result, expected);
  EXPECT_EQ(
      pack_result_to_json(*result),
      R"({"sprite_sheet":")" + sheet_path +
          R"(","width":24,"height":14,"items":{"a":{"x":2,"y":2,"w":10,"h":10},"b":{"x":12,"y":2,"w":10,"h":8}}})");
  // The metadata goes to hero.json next to the sheet, indented by two spaces. It names the sheet
  // by file name only, while the answer JSON above carries the full path.
  EXPECT_EQ(read_text(dir_ / "out" / "hero.json"), R"({
  "sprite_sheet": "hero.png",
  "width": 24,
  "height": 14,
  "items": {
    "a": {
      "x": 2,
      "y": 2,
      "w": 10,
      "h": 10
    },
    "b": {
      "x": 12,
      "y": 2,
      "w": 10,
      "h": 8
    }
  }
})");
  // Nothing else is left in the folder: no temporary files.
  EXPECT_EQ(files_in(dir_ / "out"), (std::set<std::string>{"hero.png", "hero.json"}));

  auto sheet = load_image(sheet_path);
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->width, 24u);
  ASSERT_EQ(sheet->height, 14u);
  // (11, 11) is a's last pixel (2 + 10 − 1) and (21, 9) is b's (12 + 9, 2 + 7). (12, 10) lies
  // under b, which is only 8 tall, and (22, 2) and (23, 13) are in the right and bottom border.
  const std::tuple<std::uint32_t, std::uint32_t, Rgba> pixels[] = {
      {2, 2, kRed},  {11, 11, kRed},  {12, 2, kGreen}, {21, 9, kGreen},  // sprite corners
      {1, 1, kBlue}, {12, 10, kBlue}, {22, 2, kBlue},  {23, 13, kBlue},  // border and gaps
  };
  for (const auto& [x, y, color] : pixels) EXPECT_EQ(sheet->get(x, y), color) << x << "," << y;
}

TEST_F(PackSpritesTest, BlendsOntoTheBackgroundAndCropsAtTheRightEdge) {
  // The 20-wide sprite is wider than the 16 maximum, so it fills row one alone and is cut off
  // after x = 15. The 4 × 4 sprite starts a new row at y = 4, making the sheet 8 tall.
  std::vector<std::string> inputs = {sprite_file("wide.png", solid(20, 4, {255, 0, 0, 128})),
                                     sprite_file("small.png", solid(4, 4, kGreen))};
  auto result = pack_sprites_body(inputs, out("s.png"), settings(16, 0, 0, 0, kBlue, SortOrder::None, false));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->height, 8u);
  EXPECT_EQ(result->items.at("wide"), (PackedItem{0, 0, 20, 4}));  // full width, though cropped
  EXPECT_EQ(result->items.at("small"), (PackedItem{0, 4, 4, 4}));
  // Metadata was not asked for, so no JSON file is written.
  EXPECT_FALSE(fs::exists(dir_ / "out" / "s.json"));

  auto sheet = load_image(out("s.png"));
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->width, 16u);
  // The half-transparent red is blended onto the opaque blue background, so both the first and the
  // last kept column show the mixed colour.
  EXPECT_EQ(sheet->get(0, 0), (Rgba{128, 0, 127, 254}));
  EXPECT_EQ(sheet->get(15, 3), (Rgba{128, 0, 127, 254}));
  EXPECT_EQ(sheet->get(3, 7), kGreen);
  EXPECT_EQ(sheet->get(4, 4), kBlue);
  EXPECT_EQ(sheet->get(15, 7), kBlue);
}

TEST_F(PackSpritesTest, DuplicateStemsAreBothDrawnAndTheLaterKeepsTheName) {
  fs::create_directory(dir_ / "a");
  fs::create_directory(dir_ / "b");
  std::vector<std::string> inputs = {sprite_file("a/x.png", solid(2, 2, kRed)),
                                     sprite_file("b/x.png", solid(2, 2, kGreen))};
  auto result = pack_sprites_body(inputs, out("s.png"), settings(10, 1, 0, 0, kBlue, SortOrder::None, false));
  ASSERT_TRUE(result) << result.error().message;
  // Both sprites have the stem x. The items map keeps the later one, placed at 2 + 1 item padding
  // = 3.
  EXPECT_EQ(result->items, (PackedItems{{"x", {3, 0, 2, 2}}}));
  auto sheet = load_image(out("s.png"));
  ASSERT_TRUE(sheet);
  // The earlier sprite is still drawn at the start of the row.
  EXPECT_EQ(sheet->get(0, 0), kRed);
  EXPECT_EQ(sheet->get(3, 0), kGreen);
}

TEST_F(PackSpritesTest, FailuresWriteNoSheet) {
  const std::string good = sprite_file("good.png", solid(2, 2, kRed));
  const std::string missing = (dir_ / "missing.png").string();
  const std::string broken = (dir_ / "broken.png").string();
  std::ofstream(broken) << "not a png";
  const PackerSettings ok = settings(8, 0, 0, 0, kBlue, SortOrder::None, true);
  const std::string absent_folder = (dir_ / "absent" / "s.png").string();

  struct Case {
    const char* what;
    std::vector<std::string> inputs;
    std::string output;
    PackerSettings settings;
    ErrorKind kind;
    std::string message_start;
  };
  // The sheet-too-large case asks for a max width of 1 << 28 = 268435456 with one 2 × 2 sprite, so
  // the sheet would be 268435456 × 2.
  const Case cases[] = {
      {"no inputs", {}, out("s.png"), ok, ErrorKind::InvalidParameter, "No input files provided"},
      // The first failing input ends the call: the broken third is never reported.
      {"second input missing",
       {good, missing, broken},
       out("s.png"),
       ok,
       ErrorKind::Processing,
       "Failed to load " + missing + ": "},
      {"input not decodable", {broken}, out("s.png"), ok, ErrorKind::Processing, "Failed to load " + broken + ": "},
      {"output folder absent", {good}, absent_folder, ok, ErrorKind::Image, ""},
      {"output extension unknown", {good}, out("s.xyz"), ok, ErrorKind::Image, ""},
      {"sheet too large",
       {good},
       out("s.png"),
       settings(1u << 28, 0, 0, 0, kBlue, SortOrder::None, true),
       ErrorKind::InvalidParameter,
       "Sprite sheet of 268435456 x 2 pixels exceeds the image limit"},
  };
  for (const auto& c : cases) {
    auto result = pack_sprites_body(c.inputs, c.output, c.settings);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().kind, c.kind) << c.what << ": " << result.error().message;
    EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << c.what << ": " << result.error().message;
    // Whatever the failure, the out folder stays empty.
    EXPECT_EQ(files_in(dir_ / "out"), std::set<std::string>{}) << c.what;
  }
  EXPECT_FALSE(fs::exists(dir_ / "absent")) << "the output folder is never created";
}

TEST_F(PackSpritesTest, ReplacesEarlierFilesAndLeavesMetadataAloneWhenNotAsked) {
  const std::string sprite = sprite_file("a.png", solid(2, 2, kRed));
  const std::string sheet_path = out("hero.png");
  ASSERT_TRUE(pack_sprites_body({sprite}, sheet_path, settings(4, 0, 0, 0, kBlue, SortOrder::None, true)));
  const std::string first_metadata = read_text(dir_ / "out" / "hero.json");

  // A new sheet replaces the old one; the old metadata stays as it was.
  ASSERT_TRUE(pack_sprites_body({sprite}, sheet_path, settings(6, 0, 0, 1, kBlue, SortOrder::None, false)));
  EXPECT_EQ(load_image(sheet_path)->width, 6u);
  // Turning metadata off leaves the earlier hero.json untouched rather than removing it.
  EXPECT_EQ(read_text(dir_ / "out" / "hero.json"), first_metadata);
  EXPECT_EQ(files_in(dir_ / "out"), (std::set<std::string>{"hero.png", "hero.json"}));
}

TEST_F(PackSpritesTest, AMetadataWriteFailureKeepsTheNewSheet) {
  const std::string sprite = sprite_file("a.png", solid(2, 2, kRed));
  // The metadata write fails only after the sheet has been written, and the sheet is kept.
  fs::create_directory(dir_ / "out" / "hero.json");  // a folder where the file must go
  auto result = pack_sprites_body({sprite}, out("hero.png"), settings(4, 0, 0, 0, kBlue, SortOrder::None, true));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Io);
  auto sheet = load_image(out("hero.png"));
  ASSERT_TRUE(sheet) << "the sheet stays";
  EXPECT_EQ(sheet->width, 4u);
}

}  // namespace
}  // namespace quarvel
