// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/scale/search_memo.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "../scale_test_images.h"

namespace quarvel {
namespace {

using namespace test_images;

void expect_same(const GridAndScale& actual, const GridAndScale& expected) {
  EXPECT_EQ(actual.grid_detected, expected.grid_detected);
  EXPECT_EQ(actual.search, expected.search);
}

// Images of one size whose searches differ: an exact upscale, the same with one
// pixel changed (no longer exact), a blurred and a JPEG upscale, native art.
std::vector<RgbaImage> searched_images() {
  const RgbaImage exact = flattened(upscale(shaped_sprite(40, 30, 3), 6));
  return {exact, with_pixel(exact, 100, 90, {1, 2, 3, 255}), gaussian_blur(exact, 0.8), jpeg_round_trip(exact, 85),
          flattened(shaped_sprite(240, 180, 4))};
}

TEST(ScaleSearchMemo, GivesTheSearchOfThesePixelsWhetherKeptOrNot) {
  const std::vector<RgbaImage> images = searched_images();
  ScaleSearchMemo memo;
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < images.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", image " << i);
      const GridAndScale fresh = find_grid_and_scale(images[i]);
      expect_same(memo.search(images[i]), fresh);
      // The paths that search without the grid test get the same search.
      EXPECT_EQ(memo.search(images[i], Execution::Sequential).search, find_scale(images[i]));
    }
  EXPECT_EQ(memo.size(), 4u);  // the default bound: the first image was given up
}

TEST(ScaleSearchMemo, FindsAViewByItsPixelsNotItsRows) {
  // The sprite inside a larger canvas, searched as a view with the canvas's stride,
  // then as an image of its own: one entry serves both.
  const RgbaImage sprite = gaussian_blur(flattened(upscale(shaped_sprite(30, 24, 8), 5)), 0.8);
  const RgbaImage canvas = placed(sprite, sprite.width + 17, sprite.height + 9, 11, 4);
  const ImageView view = ImageView(canvas).crop(11, 4, sprite.width, sprite.height);
  ScaleSearchMemo memo;
  expect_same(memo.search(view), find_grid_and_scale(sprite));
  expect_same(memo.search(sprite), find_grid_and_scale(sprite));
  EXPECT_EQ(memo.size(), 1u);
}

TEST(ScaleSearchMemo, KeepsWithinItsBounds) {
  const std::vector<RgbaImage> images = searched_images();
  const std::size_t bytes = images[0].pixels.size();
  struct Case {
    const char* name;
    std::size_t entries, bytes, kept;
  };
  const Case cases[] = {
      {"two entries", 2, 100 * bytes, 2},
      {"room for three images", 10, 3 * bytes, 3},
      {"an image beyond the bytes", 10, bytes - 1, 0},
      {"no entries", 0, 100 * bytes, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScaleSearchMemo memo(c.entries, c.bytes);
    for (const RgbaImage& image : images) expect_same(memo.search(image), find_grid_and_scale(image));
    EXPECT_EQ(memo.size(), c.kept);
  }
}

TEST(ScaleSearchMemo, ThreadsSharingItGetTheSearchOfTheirOwnImage) {
  const std::vector<RgbaImage> images = searched_images();
  std::vector<GridAndScale> fresh;
  for (const RgbaImage& image : images) fresh.push_back(find_grid_and_scale(image));
  ScaleSearchMemo memo(3);
  std::vector<std::vector<GridAndScale>> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < 3 * images.size(); ++k)
        seen[t].push_back(memo.search(images[(t + k) % images.size()], Execution::Sequential));
    });
  for (std::thread& thread : threads) thread.join();
  for (std::size_t t = 0; t < seen.size(); ++t)
    for (std::size_t k = 0; k < seen[t].size(); ++k) {
      SCOPED_TRACE(testing::Message() << "thread " << t << ", search " << k);
      expect_same(seen[t][k], fresh[(t + k) % images.size()]);
    }
  EXPECT_LE(memo.size(), 3u);
}

}  // namespace
}  // namespace quarvel
