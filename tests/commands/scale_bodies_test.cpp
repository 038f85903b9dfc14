// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/scale_bodies.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/image/image_io.h"
#include "../engine/scale_test_images.h"
#include "../temp_dir.h"

namespace quarvel {
namespace {

using namespace test_images;
namespace fs = std::filesystem;

// Tests the two command bodies behind scale detection and downscaling, called directly without a
// dispatcher. `detect_scale_body` on a missing file gives a Processing error whose message starts
// with "Failed to load <path>: ". `DownscaleBodyTest` gives each test its own `TempDir`, and
// `path()` joins a name onto that directory. The round trip upscales a 12x10 sprite by 5 and saves
// it. It then expects the body to report 60x50 to 12x10 at factor 5.0, create the missing folders
// `a/b`, and write pixels equal to the native sprite. The remaining failures map to the
// Processing, Image and InvalidParameter kinds.
TEST(DetectScaleBody, LoadFailureIsAProcessingErrorNamingThePath) {
  // The file under the system temp directory is never created by the test, so loading it is
  // expected to fail.
  const std::string missing = (std::filesystem::temp_directory_path() / "quarvel-no-such-image.png").string();
  const auto r = detect_scale_body(missing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ErrorKind::Processing);
  EXPECT_TRUE(r.error().message.starts_with("Failed to load " + missing + ": ")) << r.error().message;
}

class DownscaleBodyTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  testing::TempDir temp_;
  fs::path dir_ = temp_.path();
};

TEST_F(DownscaleBodyTest, LoadsDownscalesAndSavesCreatingFolders) {
  const RgbaImage native = sprite(12, 10, 21);
  ASSERT_TRUE(save_image(upscale(native, 5), path("in.png")).has_value());
  const auto r = downscale_image_body(path("in.png"), path("a/b/out.png"), {true, false, 0});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // `grid_detected` is copied from the result itself, so the comparison pins sizes and scale but
  // accepts either grid outcome.
  EXPECT_EQ(*r, (DownscaleResult{{60, 50}, {12, 10}, 5.0f, r->grid_detected}));
  const auto saved = load_image(path("a/b/out.png"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*saved, native);
}

TEST_F(DownscaleBodyTest, FailuresCarryTheirKinds) {
  ASSERT_TRUE(save_image(checkerboard(40, 40, 4), path("in.png")).has_value());
  const auto missing = downscale_image_body(path("none.png"), path("out.png"), {false, false, 0});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::Processing);
  EXPECT_TRUE(missing.error().message.starts_with("Failed to load " + path("none.png") + ": "));

  const auto unknown = downscale_image_body(path("in.png"), path("out.unknownext"), {false, false, 0});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, ErrorKind::Image);

  // A zero multiple is refused before the input is read or the output written.
  const auto zero = downscale_image_body(path("none.png"), path("z/out.png"), {false, true, 0});
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().kind, ErrorKind::InvalidParameter);
  EXPECT_FALSE(fs::exists(path("z")));
}

}  // namespace
}  // namespace quarvel
