// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/image_bodies.h"
#include "engine/cleanup/alpha.h"
#include "engine/cleanup/color_merge.h"
#include "engine/image/image_io.h"
#include "engine/cleanup/outline.h"
#include "../engine/scale_test_images.h"
#include "../temp_dir.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

class ProcessImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // A sprite with soft edges: a half-transparent frame of a shade near one of its
    // colours, and a clear top-left corner.
    input_ = test_images::placed(test_images::sprite(10, 8, 4), 14, 12, 2, 2, {24, 22, 33, 120});
    input_.set(0, 0, {24, 22, 33, 0});
    ASSERT_TRUE(save_image(input_, path("in.png")));
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  testing::TempDir temp_;
  fs::path dir_ = temp_.path();
  RgbaImage input_;
};

TEST_F(ProcessImage, NeutralSettingsWriteTheImageUnchangedWithZeroCounts) {
  // Alpha 0/255/255 clears nothing and raises only what is already opaque; an
  // outline of thickness 0 draws nothing.
  ProcessorSettings s{0, 255, 255, false, 30.0f, true, {255, 0, 0, 255}, 0, Connectivity::Eight, 0};
  auto r = process_image_body(path("in.png"), path("sub/out.png"), s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, (ProcessResult{{14, 12}, 0, 0, 0}));
  auto out = load_image(path("sub/out.png"));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, input_);
}

TEST_F(ProcessImage, AppliesAlphaThenMergeThenOutline) {
  ProcessorSettings s{100, 100, 255, true, 30.0f, true, {255, 0, 0, 255}, 0, Connectivity::Four, 1};
  auto r = process_image_body(path("in.png"), path("out.webp"), s);
  ASSERT_TRUE(r) << r.error().message;

  RgbaImage expected = input_;
  apply_alpha_cutoffs(expected, {100, 100, 255});
  const MergeResult merge = merge_colors_lab(expected, 30.0f);
  add_outline(expected, {{255, 0, 0, 255}, Connectivity::Four, 1, 0});
  EXPECT_EQ(*r,
            (ProcessResult{{14, 12}, merge.unique_colors_before, merge.unique_colors_after, merge.clusters_created}));
  EXPECT_GT(merge.unique_colors_before, merge.unique_colors_after);
  auto out = load_image(path("out.webp"));
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, expected);
  // The frame became opaque and took part in the merge; the outline rims the clear corner.
  EXPECT_EQ(out->get(0, 0), (Rgba{24, 22, 33, 0}));
  EXPECT_EQ(out->get(1, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(out->get(0, 1), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(out->get(1, 1)[3], 255);
  EXPECT_NE(out->get(1, 1), (Rgba{255, 0, 0, 255}));
}

TEST_F(ProcessImage, AnUndecodableInputFailsBeforeAnythingIsWritten) {
  {
    std::ofstream(path("broken.png")) << "not a png";
  }
  ProcessorSettings s{0, 255, 255, false, 0.0f, false, {}, 0, Connectivity::Four, 0};
  auto r = process_image_body(path("broken.png"), path("out.png"), s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::Processing);
  EXPECT_TRUE(r.error().message.starts_with("Failed to load " + path("broken.png") + ": ")) << r.error().message;
  EXPECT_FALSE(fs::exists(path("out.png")));
}

}  // namespace
}  // namespace quarvel
