// SPDX-License-Identifier: GPL-3.0-or-later
#include "packer/sprite_name.h"

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace quarvel {
namespace {

TEST(SpriteName, IsTheStemOfTheLastComponent) {
  const std::pair<const char*, const char*> cases[] = {
      {"hero.png", "hero"},    {"hero.walk.png", "hero.walk"},
      {"hero.", "hero"},       {".png", ".png"},
      {"hero", "hero"},        {"/sprites/a/x.png", "x"},
      {"dir.v2/hero", "hero"},  // a dot in a folder name is not the file's
      {"a/b.png/", "b"},        // trailing slashes and "." steps do not count
      {"a/b.png/.", "b"},      {"a..b", "a."},
      {"..", "unknown"},       {"a/..", "unknown"},
      {"/", "unknown"},        {"", "unknown"},
      {".", "unknown"},        {"./", "unknown"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(sprite_name(path), name) << path;
}

TEST(SpriteName, ReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(sprite_name("h\xC3\xA9ros.png"), "h\xC3\xA9ros");
  // Two different invalid bytes must not give names that print alike but key apart.
  EXPECT_EQ(sprite_name("a\xFF.png"), "a\xEF\xBF\xBD");
  EXPECT_EQ(sprite_name("a\xFE.png"), "a\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80x"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx");  // a surrogate
  EXPECT_EQ(lossy_utf8("\xF0\x9F\x98\x80\xC3"), "\xF0\x9F\x98\x80\xEF\xBF\xBD");    // a cut-off tail
}

TEST(SpriteName, MetadataSitsBesideTheSheetUnderItsStem) {
  const std::pair<const char*, const char*> cases[] = {
      {"out/sheet.png", "out/sheet.json"}, {"out/a.b.png", "out/a.b.json"}, {"sheet.png", "sheet.json"},
      {"out.d/sheet", "out.d/sheet.json"}, {"out/.png", "out/.png.json"},   {"/abs/s.webp", "/abs/s.json"},
  };
  for (const auto& [sheet, json] : cases) EXPECT_EQ(metadata_path(sheet), json) << sheet;
  EXPECT_EQ(sheet_file_name("out/hero.png"), "hero.png");
  EXPECT_EQ(sheet_file_name("out/.."), "spritesheet.png");
}

}  // namespace
}  // namespace quarvel
