// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "commands/answers.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "engine/image/image_io.h"
#include "../temp_dir.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

// Drives the scale commands end to end through `Dispatcher` and `CommandTable`: arguments arrive
// as JSON, are read in a fixed order, and the `Answer` carries either JSON text or an error
// string. `checkerboard` builds a square image whose blocks alternate between red and blue by the
// parity of `x/block + y/block`. `SetUp` saves an 80x80 board of 4-pixel blocks, which detection
// is expected to read as scale 4 with a native size of 20x20. `call` runs one request and blocks
// on a promise until the respond callback fires. `error_of` expects a failure and unwraps its JSON
// string.
RgbaImage checkerboard(std::uint32_t size, std::uint32_t block) {
  RgbaImage image(size, size);
  for (std::uint32_t y = 0; y < size; ++y)
    for (std::uint32_t x = 0; x < size; ++x)
      image.set(x, y, ((x / block + y / block) % 2) ? Rgba{30, 60, 220, 255} : Rgba{200, 40, 40, 255});
  return image;
}

class ScaleCommandsTest : public ::testing::Test {
 protected:
  // Every test reads board.png from the temporary directory, so a failed save stops the test
  // before its body runs.
  void SetUp() override {
    register_scale_commands(table_);
    ASSERT_TRUE(save_image(checkerboard(80, 4), path("board.png")).has_value());
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // A new Dispatcher is built for each request over the shared `state_` and `table_`. The promise
  // sits in a `shared_ptr` so it stays alive as long as the respond callback is held, whichever
  // thread calls it. `future.get()` waits for that call.
  Answer call(const std::string& name, const nlohmann::json& args) {
    Dispatcher dispatcher(state_, table_);
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    CommandRequest request;
    request.name = name;
    request.args = nlohmann::json::parse(args.dump());  // as the request arrives: from JSON text
    request.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
    EXPECT_TRUE(dispatcher.invoke_handler(std::move(request)));
    return future.get();
  }
  std::string error_of(const std::string& name, const nlohmann::json& args) {
    const Answer a = call(name, args);
    EXPECT_FALSE(a.ok) << a.json;
    // On an unexpected success this returns an empty string, so the caller's text checks fail
    // instead of the test parsing a non-string answer.
    return a.ok ? "" : nlohmann::json::parse(a.json).get<std::string>();
  }

  CommandTable table_;
  AppState state_;
  testing::TempDir temp_;
  fs::path dir_ = temp_.path();
};

TEST_F(ScaleCommandsTest, DetectScaleAnswersTheRecordInDeclaredKeyOrder) {
  const Answer a = call("detect_scale_command", {{"inputPath", path("board.png")}});
  ASSERT_TRUE(a.ok) << a.json;
  // `ordered_json` keeps keys in the order they appear in the text, which the key-order check
  // needs; plain json stores them sorted.
  const auto j = nlohmann::ordered_json::parse(a.json);
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"detected_scale", "grid_detected", "confidence", "is_ai_upscaled",
                                            "dimensions", "estimated_native_size"}));
  EXPECT_EQ(j["detected_scale"], 4);
  EXPECT_EQ(j["is_ai_upscaled"], true);
  // The tail is compared as raw text, which pins the closing key order and the compact array
  // formatting.
  EXPECT_TRUE(a.json.ends_with(R"("dimensions":[80,80],"estimated_native_size":[20,20]})")) << a.json;
}

TEST_F(ScaleCommandsTest, LoadFailuresNameThePathAndTheDecoderText) {
  const std::string missing = path("missing.png");
  const std::string text = error_of("detect_scale_command", {{"inputPath", missing}});
  // For a missing file the whole message is fixed: the "Processing error: " prefix, the path, then
  // the OS text with its error code.
  EXPECT_EQ(text, "Processing error: Failed to load " + missing + ": No such file or directory (os error 2)");

  // The extension picks the decoder: a PNG named .jpg goes to the JPEG decoder.
  fs::copy_file(path("board.png"), path("board.jpg"));
  const std::string prefix = "Processing error: Failed to load " + path("board.jpg") + ": ";
  for (const char* command : {"detect_scale_command", "downscale_preview_command"}) {
    SCOPED_TRACE(command);
    // Both commands get the same arguments and both fail while loading. The decoder's own text
    // after the prefix is not fixed, so the check only requires something to follow it.
    const std::string jpeg =
        error_of(command,
                 {{"inputPath", path("board.jpg")}, {"targetWidth", 10}, {"targetHeight", 10}, {"autoTrim", false}});
    ASSERT_TRUE(jpeg.starts_with(prefix)) << jpeg;
    EXPECT_GT(jpeg.size(), prefix.size());
  }
}

TEST_F(ScaleCommandsTest, ArgumentsAreReadInOrderBeforeAnyWork) {
  // A null `inputPath` fails while arguments are read, so the message names both the key and the
  // command.
  EXPECT_TRUE(error_of("detect_scale_command", {{"inputPath", nullptr}})
                  .starts_with("invalid args `inputPath` for command `detect_scale_command`: "));
  const nlohmann::json base = {{"inputPath", path("board.png")},
                               {"targetWidth", 10},
                               {"targetHeight", 10},
                               {"autoTrim", true}};
  // -1 is below zero, 4294967296 is one past the u32 maximum, and 64.0 is a float. Each must be
  // refused as `targetWidth`. Because `autoTrim` is also wrong, a message naming `targetWidth`
  // shows that reading stops at the first fault in order.
  for (const nlohmann::json& width : {nlohmann::json(-1), nlohmann::json(4294967296), nlohmann::json(64.0)}) {
    nlohmann::json args = base;
    args["targetWidth"] = width;
    args["autoTrim"] = "true";  // also wrong, but read later
    EXPECT_TRUE(error_of("downscale_preview_command", args)
                    .starts_with("invalid args `targetWidth` for command `downscale_preview_command`: "))
        << width;
  }
  // Without `settings` the read fails on that key, even though both paths are valid.
  EXPECT_TRUE(error_of("downscale_image_command", {{"inputPath", path("board.png")}, {"outputPath", path("o.png")}})
                  .starts_with("invalid args `settings` for command `downscale_image_command`: "));
}

TEST_F(ScaleCommandsTest, DownscaleImageWritesTheNativeImage) {
  const Answer a = call("downscale_image_command",
                        {{"inputPath", path("board.png")},
                         {"outputPath", path("out/board.png")},
                         {"settings", {{"auto_trim", true}, {"pad_canvas", true}, {"canvas_multiple", 8}}}});
  ASSERT_TRUE(a.ok) << a.json;
  // Scale 4 takes 80x80 to 20x20, and padding to a multiple of 8 rounds each side up to 24.
  EXPECT_EQ(a.json, R"({"original_size":[80,80],"final_size":[24,24],"scale_factor":4.0,"grid_detected":true})");
  const auto saved = load_image(path("out/board.png"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->width, 24u);
}

TEST_F(ScaleCommandsTest, ImpossibleSizesAreInvalidParametersAndTheProcessLives) {
  // The settings array holds the same three values by position. A zero multiple with padding on is
  // refused, and no output file appears.
  EXPECT_EQ(error_of("downscale_image_command", {{"inputPath", path("board.png")},
                                                 {"outputPath", path("zero.png")},
                                                 {"settings", {true, true, 0}}}),
            "Invalid parameter: canvas_multiple must be at least 1 when pad_canvas is set");
  EXPECT_FALSE(fs::exists(path("zero.png")));

  // A multiple of 4000000000 pads each 20-pixel side up to 4000000000. That size is refused as a
  // parameter error rather than attempted, so later calls in the same process still run.
  EXPECT_TRUE(error_of("downscale_image_command", {{"inputPath", path("board.png")},
                                                   {"outputPath", path("huge.png")},
                                                   {"settings", {false, true, 4000000000u}}})
                  .starts_with("Invalid parameter: padded canvas 4000000000x4000000000 exceeds"));

  EXPECT_TRUE(error_of("downscale_preview_command", {{"inputPath", path("board.png")},
                                                     {"targetWidth", 40},
                                                     {"targetHeight", 4000000000u},
                                                     {"autoTrim", false}})
                  .starts_with("Invalid parameter: target size 40x4000000000 exceeds"));
}

TEST_F(ScaleCommandsTest, DownscalePreviewAnswersPngBytesAsNumbers) {
  struct Case {
    std::uint32_t width, height;
    Size2 expected;
  };
  // 20x10 is honoured as given. A zero width falls back to the full 80x80. 200x300, larger than
  // the source, also yields 80x80.
  const Case cases[] = {{20, 10, {20, 10}}, {0, 10, {80, 80}}, {200, 300, {80, 80}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    const Answer a = call("downscale_preview_command", {{"inputPath", path("board.png")},
                                                        {"targetWidth", c.width},
                                                        {"targetHeight", c.height},
                                                        {"autoTrim", true},
                                                        {"backgroundSettings", nullptr}});
    // The value is fetched before the ok check so that a failure can print its first 200
    // characters.
    const std::string value = answer_value_json(a);
    ASSERT_TRUE(a.ok) << value.substr(0, 200);
    // 137,80,78,71 are the first bytes of the PNG signature, so the preview is PNG data sent as a
    // JSON array of numbers.
    ASSERT_TRUE(value.starts_with("[137,80,78,71,")) << value.substr(0, 40);
    const auto bytes = nlohmann::json::parse(value).get<std::vector<std::uint8_t>>();
    // The bytes are written back to disk so that `load_image` can decode them and report the size.
    std::ofstream(path("preview.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto decoded = load_image(path("preview.png"));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ((Size2{decoded->width, decoded->height}), c.expected);
  }
}

}  // namespace
}  // namespace quarvel
