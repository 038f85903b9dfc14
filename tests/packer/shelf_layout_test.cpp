// SPDX-License-Identifier: GPL-3.0-or-later
#include "packer/shelf_layout.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

// Builds packer settings with only the width limit and the item, row and border paddings set, so
// each case's table row shows just the values that shape the layout.
PackerSettings layout_settings(std::uint32_t max_width, std::uint32_t item, std::uint32_t row, std::uint32_t border) {
  PackerSettings s;
  s.max_width = max_width;
  s.item_padding = item;
  s.row_padding = row;
  s.border_padding = border;
  return s;
}

// One table row: a label printed on failure, the settings, the sprite sizes in input order, the
// place expected for each sprite in that same order, and the expected sheet height.
struct LayoutCase {
  const char* what;
  PackerSettings settings;
  std::vector<Size2> sizes;
  std::vector<SheetPlace> places;
  std::uint32_t height;
};

// Traced through "all paddings": x starts at the border 1, then 1+10+2=13 and 13+10+2=25; the
// fourth sprite at 37 would run past 40-1, so it wraps to y=1+12+2+3=18, the tallest 12 plus item
// and row padding; the height 26 is 18+5+2+1, so the last row adds no row padding, only the
// border.
TEST(ShelfLayout, PlacesRowsLeftToRight) {
  const LayoutCase cases[] = {
      {"all paddings",
       layout_settings(40, 2, 3, 1),
       {{10, 10}, {10, 8}, {10, 12}, {10, 5}},
       {{1, 1}, {13, 1}, {25, 1}, {1, 18}},
       26},
      {"a row filled exactly", layout_settings(24, 0, 0, 2), {{10, 10}, {10, 10}}, {{2, 2}, {12, 2}}, 14},
      {"the next sprite wraps",
       layout_settings(24, 0, 0, 2),
       {{10, 10}, {10, 10}, {1, 1}},
       {{2, 2}, {12, 2}, {2, 12}},
       15},
      {"too wide stays at a row start", layout_settings(16, 0, 0, 0), {{20, 4}, {4, 4}}, {{0, 0}, {0, 4}}, 8},
      {"too wide after others wraps, alone",
       layout_settings(16, 0, 0, 0),
       {{4, 4}, {20, 2}, {4, 4}},
       {{0, 0}, {0, 4}, {0, 6}},
       10},
      {"one sprite", layout_settings(64, 0, 0, 0), {{8, 8}}, {{0, 0}}, 8},
      {"row height is the tallest plus padding",
       layout_settings(100, 1, 0, 0),
       {{5, 3}, {5, 9}, {5, 4}},
       {{0, 0}, {6, 0}, {12, 0}},
       10},
      {"max width zero", layout_settings(0, 0, 0, 0), {{3, 3}, {3, 3}}, {{0, 0}, {0, 3}}, 6},
  };
  for (const auto& c : cases) {
    auto layout = shelf_layout(c.sizes, c.settings);
    ASSERT_TRUE(layout) << c.what << ": " << layout.error().message;
    EXPECT_EQ(layout->places, c.places) << c.what;
    // The width is expected to equal max_width in every case, even 0, not the width the sprites
    // actually use.
    EXPECT_EQ(layout->width, c.settings.max_width) << c.what;
    EXPECT_EQ(layout->height, c.height) << c.what;
  }
}

TEST(ShelfLayout, RefusesSheetsBeyondThirtyTwoBitsOrTheImageLimit) {
  // 32-bit arithmetic would wrap both of these to a small, wrong sheet.
  const std::uint32_t max = 0xffffffffu;
  // Two sprites each 0xffffffff tall stack to 8589934590, which the expected message prints in
  // full, so the sum must be held wider than 32 bits.
  auto tall = shelf_layout(std::vector<Size2>{{1, max}, {1, max}}, layout_settings(1, 0, 0, 0));
  ASSERT_FALSE(tall);
  EXPECT_EQ(tall.error().kind, ErrorKind::InvalidParameter);
  EXPECT_EQ(tall.error().message,
            "Sprite sheet of 1 x 8589934590 pixels is taller than the largest image height of 4294967295 pixels");

  // Paddings at the 32-bit maximum around a single 1x1 sprite must also be refused with the same
  // error kind.
  auto padded = shelf_layout(std::vector<Size2>{{1, 1}}, layout_settings(1, max, max, max));
  ASSERT_FALSE(padded);
  EXPECT_EQ(padded.error().kind, ErrorKind::InvalidParameter);

  // Within 32 bits but past 512 MiB of RGBA: 65536 x 2049 x 4 bytes.
  auto large = shelf_layout(std::vector<Size2>{{1, 2049}}, layout_settings(65536, 0, 0, 0));
  // 65536 x 2049 x 4 = 536936448 bytes, just over 512 MiB (536870912); the 2048-row sheet on the
  // next line comes to exactly 536870912 and must pass.
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().message, "Sprite sheet of 65536 x 2049 pixels exceeds the image limit of 512 MiB");
  // Exactly 512 MiB is allowed.
  EXPECT_TRUE(shelf_layout(std::vector<Size2>{{1, 2048}}, layout_settings(65536, 0, 0, 0)));
}

}  // namespace
}  // namespace quarvel
