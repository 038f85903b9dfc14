// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json_write.h"
#include "commands/answers.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "engine/image/image_io.h"
#include "../engine/scale_test_images.h"
#include "../base64_text.h"
#include "../temp_dir.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Colours of the test image: kShade differs from kSprite by only a few units per channel but has
// alpha 140, so the alpha step and the colour merge both have something to act on.
constexpr Rgba kBackground{0, 0, 255, 255};
constexpr Rgba kSprite{200, 60, 50, 255};
constexpr Rgba kShade{205, 62, 50, 140};

// A 6 × 6 sprite (one soft, near-coloured pixel in it) at scale 3 on a flat background.
RgbaImage upscaled_sprite() {
  // The sprite covers x and y from 6 to 23. That is 18 pixels, or 6 native pixels at scale 3. The
  // shade is the 3 × 3 block from 12 to 14, which is native pixel (4, 4).
  RgbaImage image(30, 30);
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 30; ++x) {
      const bool inside = x >= 6 && x < 24 && y >= 6 && y < 24;
      const bool shade = x >= 12 && x < 15 && y >= 12 && y < 15;
      // The shade lies wholly inside the sprite, so testing inside first and shade second gives
      // each pixel exactly one of the three colours.
      image.set(x, y, !inside ? kBackground : shade ? kShade : kSprite);
    }
  return image;
}

// Reads the whole file in binary mode, so the result can be compared byte for byte with what was
// written.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Each test gets a fresh command table, application state and temporary folder. SetUp registers
// the image commands and writes two files: sprite.png, the upscaled sprite, and broken.png, plain
// text under an image name.
class ImageCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_image_commands(table_);
    // An ASSERT in SetUp stops the test before its body runs if the sprite cannot be saved.
    ASSERT_TRUE(save_image(upscaled_sprite(), path("sprite.png")));
    std::ofstream(path("broken.png")) << "no image here";
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs one command the way the shell does. It builds a fresh Dispatcher over the fixture's state
  // and table, and gives it a respond callback that fulfils a promise. future.get() then waits
  // until respond is called. The promise sits in a shared_ptr so the callback can carry it by
  // copy.
  Answer call(const std::string& name, const json& args) {
    Dispatcher dispatcher(state_, table_);
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    CommandRequest request;
    request.name = name;
    request.args = json::parse(args.dump());  // as the shell hands it over: parsed from text
    request.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
    EXPECT_TRUE(dispatcher.invoke_handler(std::move(request))) << name;
    return future.get();
  }
  // Expects the command to fail. An error answer's json is a JSON string, which is unquoted here.
  // On an unexpected success it returns an empty string, so the caller's comparison fails instead
  // of get<std::string> being asked to read a non-string.
  std::string error_of(const std::string& name, const json& args) {
    const Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << a.json;
    return a.ok ? "" : json::parse(a.json).get<std::string>();
  }
  // The PNG bytes of a preview answer.
  std::vector<std::uint8_t> preview(const json& args) {
    // The answer's value is a JSON array of numbers, read back into bytes. A failed call yields an
    // empty vector after the EXPECT has reported it.
    const Answer a = call("generate_preview_command", args);
    EXPECT_TRUE(a.ok) << a.json;
    return a.ok ? json::parse(answer_value_json(a)).get<std::vector<std::uint8_t>>() : std::vector<std::uint8_t>{};
  }
  // Decodes the file and encodes it as PNG again. Preview answers are compared against these
  // bytes, because a file written by another encoder could hold different bytes for the same
  // pixels.
  std::vector<std::uint8_t> png_of_file(const std::string& p) {
    auto image = load_image(p);
    EXPECT_TRUE(image) << image.error().message;
    return image ? *encode_png(*image) : std::vector<std::uint8_t>{};
  }

  // temp_ is declared before dir_, and members are initialised in declaration order, so dir_ reads
  // a temporary folder that already exists.
  CommandTable table_;
  AppState state_;
  testing::TempDir temp_;
  fs::path dir_ = temp_.path();
};

// Settings that switch on all five steps, mixing the record forms the commands accept: named
// fields for most, a positional array for alphaSettings. The 10 × 10 target is the 30 × 30 input
// divided by its scale of 3.
const json kAllSteps = {
    {"downscaleSettings", {{"enabled", true}, {"auto_trim", false}, {"target_width", 10}, {"target_height", 10}}},
    {"backgroundSettings", {{"tolerance", 10}}},
    {"alphaSettings", {100, 100, 255}},
    {"mergeSettings", {{"threshold", 5.0}}},
    {"outlineSettings",
     {{"color", {0, 0, 0, 255}}, {"connectivity", "eight"}, {"thickness", 1}, {"edge_transparent_cutoff", 0}}},
};

TEST_F(ImageCommandsTest, APreviewWithoutStepsIsTheInputReencoded) {
  // The reference bytes: sprite.png decoded and encoded again, with no step applied.
  const auto plain = png_of_file(path("sprite.png"));
  EXPECT_EQ(preview({{"inputPath", path("sprite.png")}}), plain);
  json nulls = {{"inputPath", path("sprite.png")}};
  // Setting each of the five step keys to null must behave the same as leaving them out.
  for (const auto& [key, value] : kAllSteps.items()) nulls[key] = nullptr;
  EXPECT_EQ(preview(nulls), plain);
  // The answer is the bare byte array.
  const Answer a = call("generate_preview_command", {{"inputPath", path("sprite.png")}});
  EXPECT_EQ(answer_value_json(a), byte_array_json(plain));
}

TEST_F(ImageCommandsTest, ASaveReproducesThePreviewMadeWithTheSameSettings) {
  json args = kAllSteps;
  args["inputPath"] = path("sprite.png");
  const auto shown = preview(args);
  // nested/out does not exist yet, so the save must create the missing parent folders.
  args["outputPath"] = path("nested/out/saved.png");
  const Answer saved = call("process_and_save_command", args);
  ASSERT_TRUE(saved.ok) << saved.json;
  // A successful save answers the JSON value null.
  EXPECT_EQ(saved.json, "null");
  // The saved file, re-encoded, must equal the preview byte for byte, so preview and save ran the
  // same steps with the same settings.
  EXPECT_EQ(png_of_file(path("nested/out/saved.png")), shown);

  // The steps all ran: the background cleared, 30 × 30 resized to 10 × 10, the soft
  // pixel made opaque and merged into the sprite, the sprite's rim painted black.
  auto image = load_image(path("nested/out/saved.png"));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 10u);
  EXPECT_EQ(image->height, 10u);
  // Pixel (0, 0) was background, and after removal its alpha is 0.
  EXPECT_EQ(image->get(0, 0)[3], 0);
  // The sprite spans 6 to 23 at scale 3, so 2 to 7 after the resize. (2, 2) is its top-left corner
  // and (7, 5) lies on its right column, so both are on the rim the outline paints black.
  EXPECT_EQ(image->get(2, 2), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(image->get(7, 5), (Rgba{0, 0, 0, 255}));
  // (4, 4) is where the shade block (12 to 14) lands after division by 3. (3, 3) is one pixel
  // inside the rim, so it keeps the sprite colour the shade must now match.
  EXPECT_EQ(image->get(4, 4), image->get(3, 3));
  EXPECT_EQ(image->get(4, 4)[3], 255);
  EXPECT_NE(image->get(3, 3), (Rgba{0, 0, 0, 255}));
}

TEST_F(ImageCommandsTest, StepOneAndSaveGiveTheNativeSpriteOfACleanUpscaleWithMargins) {
  // downscale_preview_command comes from the scale commands, which SetUp does not register.
  register_scale_commands(table_);
  // Native art with a transparent column of its own, so trimming shows too: the
  // opaque 7 × 5 sprite is what is left.
  const RgbaImage sprite = test_images::sprite(7, 5, 3);
  const RgbaImage native = test_images::placed(sprite, 8, 5, 1, 0);
  struct Case {
    const char* name;
    std::uint32_t scale, width, height, left, top;
  };
  // Each case upscales the 8 × 5 native art and places it on a larger canvas. At scale 4 the art
  // is 32 × 20. The first case leaves left and top margins of 16 and 8, both multiples of 4, and
  // the second leaves 6 and 3, which are not. The third puts a 16 × 10 block in the corner of a 30
  // × 20 canvas.
  const Case cases[] = {
      {"4x with margins on the grid", 4, 64, 48, 16, 8},
      {"4x with margins off the grid", 4, 44, 32, 6, 3},
      {"2x in a corner", 2, 30, 20, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = path("upscaled.png");
    ASSERT_TRUE(save_image(test_images::placed(test_images::upscale(native, c.scale), c.width, c.height, c.left, c.top),
                           input));
    // The editor's targets: the whole canvas divided by the scale.
    const std::uint32_t tw = c.width / c.scale, th = c.height / c.scale;
    // Whatever the margins and scale, the result must be the bare 7 × 5 sprite, with the
    // transparent column and all margins trimmed away.
    const std::vector<std::uint8_t> expected = *encode_png(sprite);

    // Step one takes camelCase keys at the top level. The processing record below spells the same
    // settings in snake_case inside downscaleSettings.
    const Answer step1 = call("downscale_preview_command",
                              {{"inputPath", input}, {"targetWidth", tw}, {"targetHeight", th}, {"autoTrim", true}});
    ASSERT_TRUE(step1.ok) << step1.json;
    EXPECT_EQ(json::parse(answer_value_json(step1)).get<std::vector<std::uint8_t>>(), expected);

    const json records = {{"inputPath", input},
                          {"downscaleSettings",
                           {{"enabled", true}, {"auto_trim", true}, {"target_width", tw}, {"target_height", th}}},
                          {"backgroundSettings", nullptr},
                          {"alphaSettings", {200, 200, 255}},
                          {"mergeSettings", nullptr},
                          {"outlineSettings", nullptr}};
    // The preview with the same settings, and then the saved file, must both reproduce step one's
    // bytes.
    EXPECT_EQ(preview(records), expected);
    json save = records;
    save["outputPath"] = path("saved.png");
    const Answer saved = call("process_and_save_command", save);
    ASSERT_TRUE(saved.ok) << saved.json;
    EXPECT_EQ(png_of_file(path("saved.png")), expected);
  }
}

TEST_F(ImageCommandsTest, TheScaleSearchRunsWhenATargetSizeIsMissing) {
  // Only the width given: the scale is detected and block centres sampled.
  json args = {{"inputPath", path("sprite.png")},
               {"downscaleSettings", {{"enabled", true}, {"auto_trim", false}, {"target_width", 6}}}};
  // With only target_width given, the output is 10 wide, not 6, so the size comes from the
  // detected scale.
  const auto shown = preview(args);
  {
    // load_image reads from a path, so the preview's bytes go to a file first. The inner block
    // closes the stream before the file is read.
    std::ofstream out(path("shown.png"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(shown.data()), static_cast<std::streamsize>(shown.size()));
  }
  auto sampled = load_image(path("shown.png"));
  ASSERT_TRUE(sampled) << sampled.error().message;
  EXPECT_EQ(sampled->width, 10u);  // 30 pixels at scale 3
  EXPECT_EQ(sampled->height, 10u);
  // The same settings in array form (enabled, auto_trim, width, height), with both sizes null,
  // give the same detected-scale result.
  args["downscaleSettings"] = {true, false, nullptr, nullptr};
  EXPECT_EQ(preview(args), shown);
  args["downscaleSettings"] = {false, true, 6, 6};  // disabled: neither trims nor resizes
  EXPECT_EQ(preview(args), png_of_file(path("sprite.png")));
}

TEST_F(ImageCommandsTest, EmptyOptionalRecordsAreRejectedInReadingOrder) {
  struct Case {
    json args;
    const char* key;
    const char* field;
  };
  // Each record is empty or incomplete, and the expected error names the first field the reader
  // looks for: threshold, tolerance, color, and enabled for a downscale record holding only
  // auto_trim.
  const Case cases[] = {
      {{{"mergeSettings", json::object()}}, "mergeSettings", "threshold"},
      {{{"backgroundSettings", json::object()}}, "backgroundSettings", "tolerance"},
      {{{"outlineSettings", json::object()}}, "outlineSettings", "color"},
      {{{"downscaleSettings", {{"auto_trim", true}}}}, "downscaleSettings", "enabled"},
      // downscaleSettings is read before alphaSettings although it sorts after it.
      {{{"alphaSettings", json::object()}, {"downscaleSettings", json::object()}}, "downscaleSettings", "enabled"},
  };
  // Both commands read the records the same way and must give the same message, with only the
  // command name changed.
  for (const char* command : {"generate_preview_command", "process_and_save_command"}) {
    for (const Case& c : cases) {
      json args = c.args;
      args["inputPath"] = path("sprite.png");
      // outputPath is set so that the save fails on the bad record and not on a missing output
      // path.
      args["outputPath"] = path("never.png");
      EXPECT_EQ(error_of(command, args),
                fmt::format("invalid args `{}` for command `{}`: missing field `{}`", c.key, command, c.field));
    }
  }
  // None of the rejected calls wrote the output.
  EXPECT_FALSE(fs::exists(path("never.png")));
  // A missing required top-level key gives a different message form from a missing field inside a
  // record.
  EXPECT_EQ(error_of("process_and_save_command", {{"inputPath", path("sprite.png")}}),
            "invalid args `outputPath` for command `process_and_save_command`: command process_and_save_command "
            "missing required key outputPath");
}

// Every saving command, with arguments that would otherwise succeed.
std::vector<std::pair<std::string, json>> saving_commands(const std::string& input) {
  // Argument sets without outputPath, which each caller adds. Every settings record here is in
  // positional array form.
  return {
      {"process_and_save_command", {{"inputPath", input}, {"alphaSettings", {0, 255, 255}}}},
      {"normalize_alpha_command", {{"inputPath", input}, {"settings", {200, 200, 255}}}},
      {"merge_colors_command", {{"inputPath", input}, {"settings", {3.0}}}},
      {"add_outline_command", {{"inputPath", input}, {"settings", {{1, 2, 3, 255}, "four", 2, 0}}}},
      {"process_image_command",
       {{"inputPath", input}, {"settings", {0, 255, 255, true, 4.0, true, {9, 9, 9, 255}, 0, "eight", 1}}}},
  };
}

TEST_F(ImageCommandsTest, ARefusedOrFailedSaveLeavesTheOldFileAsItWas) {
  const std::string old_bytes = "the old file's bytes";
  for (const std::string target : {"old.jpg", "old.jpeg", "old.unknown"}) {
    // The structured binding copies each pair, so args can take an outputPath without changing the
    // list.
    for (auto [command, args] : saving_commands(path("sprite.png"))) {
      {
        // The stream is closed at the end of the block, so the old bytes are on disk before the
        // command runs.
        std::ofstream(path(target), std::ios::binary) << old_bytes;
      }
      args["outputPath"] = path(target);
      // Every saving command refuses these three targets with an Image error, and the old bytes
      // must still be there afterwards.
      EXPECT_TRUE(error_of(command, args).starts_with("Image error: ")) << command << " " << target;
      EXPECT_EQ(read_file(path(target)), old_bytes) << command << " " << target;
    }
  }
  // An input that cannot be decoded stops before the save.
  for (auto [command, args] : saving_commands(path("broken.png"))) {
    args["outputPath"] = path("old.png");
    {
      std::ofstream(path("old.png"), std::ios::binary) << old_bytes;
    }
    // Here the failure comes from loading broken.png, before any output is touched.
    EXPECT_TRUE(error_of(command, args).starts_with("Processing error: Failed to load " + path("broken.png") + ": "))
        << command;
    EXPECT_EQ(read_file(path("old.png")), old_bytes) << command;
  }
  // A target that is a folder cannot be replaced; the folder stays and no temporary file is left.
  fs::create_directories(path("taken.png/inner"));
  for (auto [command, args] : saving_commands(path("sprite.png"))) {
    args["outputPath"] = path("taken.png");
    EXPECT_TRUE(error_of(command, args).starts_with("Image error: ")) << command;
    EXPECT_TRUE(fs::is_directory(path("taken.png/inner"))) << command;
  }
  // Only the files the test made itself may remain. There must be no outputs from the failed saves
  // and no temporary files beside them.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"broken.png", "old.jpeg", "old.jpg", "old.png", "old.unknown", "sprite.png",
                                          "taken.png"}));
}

// The editor's Save As of an image deleted since it was opened: the page sends the
// file's bytes, decoded as the input path's extension names, and the path is not read.
TEST_F(ImageCommandsTest, ASaveFromTheBytesSentDecodesThemByTheInputsExtension) {
  json args = kAllSteps;
  args["inputPath"] = path("sprite.png");
  const auto shown = preview(args);
  // The bytes are read before sprite.png is removed, so the only route to the image is the base64
  // text.
  const std::string bytes = read_file(path("sprite.png"));
  fs::remove(path("sprite.png"));
  args["inputBase64"] = testing::base64(bytes);
  args["outputPath"] = path("saved.png");
  const Answer saved = call("process_and_save_command", args);
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(png_of_file(path("saved.png")), shown);
  // The save does not recreate the input file from the bytes it was sent.
  EXPECT_FALSE(fs::exists(path("sprite.png")));

  // A huge declared size is refused by the decoder before it allocates, as from a file.
  std::string bomb = "BM" + std::string(8, '\0') + std::string("\x36\0\0\0\x28\0\0\0", 8);
  bomb += std::string("\xa0\x86\x01\0\xa0\x86\x01\0\x01\0\x20\0", 12) + std::string(24, '\0');
  struct Case {
    const char* name;
    std::string input_path;
    json base64;
    std::string error_prefix;
  };
  // Every input path names a file that does not exist, so any success would have to come from the
  // bytes. Only message prefixes are compared, since the loader's own text follows them. The value
  // 12 fails as an argument of the wrong type, before any decoding.
  const Case cases[] = {
      {"not base64", path("gone.png"), "not base64!",
       "Invalid parameter: the bytes sent for " + path("gone.png") + " are not base64 text"},
      {"a line break in it", path("gone.png"), testing::base64(bytes) + "\n", "Invalid parameter: "},
      {"PNG bytes named as a JPEG", path("gone.jpg"), testing::base64(bytes),
       "Processing error: Failed to load " + path("gone.jpg") + ": "},
      {"no image at all", path("gone.png"), testing::base64("no image here"),
       "Processing error: Failed to load " + path("gone.png") + ": "},
      {"an extension of no format", path("gone.xyz"), testing::base64(bytes),
       "Processing error: Failed to load " + path("gone.xyz") + ": "},
      {"a declared size beyond the decoding limit", path("gone.bmp"), testing::base64(bomb),
       "Processing error: Failed to load " + path("gone.bmp") + ": "},
      {"not a text", path("gone.png"), 12, "invalid args `inputBase64` for command `process_and_save_command`: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json bad = {{"inputPath", c.input_path}, {"outputPath", path("failed.png")}, {"inputBase64", c.base64}};
    const std::string error = error_of("process_and_save_command", bad);
    EXPECT_TRUE(error.starts_with(c.error_prefix)) << error;
    // No failed call may leave failed.png behind.
    EXPECT_FALSE(fs::exists(path("failed.png")));
  }
}

TEST_F(ImageCommandsTest, SavingCommandsReplaceAnExistingOutput) {
  for (auto [command, args] : saving_commands(path("sprite.png"))) {
    {
      // The stale file is plain text, so a decodable result afterwards shows the command replaced
      // it.
      std::ofstream(path("result.png")) << "stale";
    }
    args["outputPath"] = path("result.png");
    const Answer a = call(command, args);
    ASSERT_TRUE(a.ok) << command << ": " << a.json;
    EXPECT_TRUE(load_image(path("result.png"))) << command;
  }
}

TEST_F(ImageCommandsTest, SingleStepsAnswerTheirValues) {
  Answer a = call("normalize_alpha_command",
                  {{"inputPath", path("sprite.png")}, {"outputPath", path("a.png")}, {"settings", {200, 200, 255}}});
  // A single step that saves answers the JSON value null.
  EXPECT_EQ(a, (Answer{true, "null"}));
  // The shade's alpha (140) is below the low cut-off and becomes 0, its colour kept;
  // the opaque pixels stay as they are.
  RgbaImage expected = upscaled_sprite();
  // Only the 3 × 3 shade block changes: its alpha drops to 0 and its colour stays.
  for (std::uint32_t y = 12; y < 15; ++y)
    for (std::uint32_t x = 12; x < 15; ++x) expected.set(x, y, {205, 62, 50, 0});
  EXPECT_EQ(load_image(path("a.png")), expected);

  a = call("merge_colors_command",
           {{"inputPath", path("sprite.png")}, {"outputPath", path("m.png")}, {"settings", {{"threshold", 5}}}});
  // The input has three colours: background, sprite and shade. At threshold 5 the count after is
  // 2.
  EXPECT_EQ(a, (Answer{true, R"({"unique_colors_before":3,"unique_colors_after":2,"clusters_created":2})"}));

  a = call("add_outline_command", {{"inputPath", path("sprite.png")},
                                   {"outputPath", path("o.bmp")},
                                   {"settings", {{0, 0, 0, 255}, "four", 1, 0}}});
  EXPECT_EQ(a, (Answer{true, "null"}));

  // The fourth value, false, turns the merge off, so all three colour counts are 0. original_size
  // reports the 30 × 30 input.
  a = call("process_image_command", {{"inputPath", path("sprite.png")},
                                     {"outputPath", path("p.png")},
                                     {"settings", {0, 255, 255, false, 4.0, false, {9, 9, 9, 255}, 0, "eight", 1}}});
  EXPECT_EQ(a, (Answer{true, R"({"original_size":[30,30],"unique_colors_before":0,"unique_colors_after":0,)"
                             R"("clusters_created":0})"}));

  a = call("detect_background_command", {{"inputPath", path("sprite.png")}});
  // Every border pixel of the 30 × 30 image is blue background: 4 × 30 minus the 4 corners counted
  // twice gives 116, hence confidence 1.0. The background colour comes without alpha, and the
  // outline colour below comes with it.
  EXPECT_EQ(a, (Answer{true, R"({"has_background":true,"background_color":[0,0,255],"confidence":1.0,)"
                             R"("edge_pixel_count":116})"}));

  a = call("detect_outline_command", {{"inputPath", path("sprite.png")}});
  EXPECT_EQ(a, (Answer{true, R"({"has_outline":true,"outline_color":[0,0,255,255],"confidence":1.0,)"
                             R"("edge_pixel_count":116})"}));
}

TEST_F(ImageCommandsTest, DetectorsReportLoadErrorsNotEmptyResults) {
  for (const char* command : {"detect_background_command", "detect_outline_command"}) {
    // A file that fails to load gives an error, not an answer saying nothing was found.
    EXPECT_TRUE(error_of(command, {{"inputPath", path("broken.png")}})
                    .starts_with("Processing error: Failed to load " + path("broken.png") + ": "))
        << command;
    // A null inputPath fails while the arguments are read, before any load.
    EXPECT_EQ(error_of(command, {{"inputPath", nullptr}}),
              fmt::format("invalid args `inputPath` for command `{}`: invalid type: null, expected a string", command));
  }
}

}  // namespace
}  // namespace quarvel
