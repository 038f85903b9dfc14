// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "packer/packer.h"

namespace quarvel {
namespace {

struct SortCase {
  SortOrder order;
  std::vector<LoadedSprite> input;
  std::vector<std::string> expected;
};

LoadedSprite sprite(const char* name, std::uint32_t w, std::uint32_t h) { return {RgbaImage(w, h), name}; }

TEST(SortSprites, OrdersStablyByTheChosenKey) {
  const SortCase cases[] = {
      {SortOrder::Height,
       {sprite("p", 1, 5), sprite("q", 1, 9), sprite("r", 1, 5), sprite("s", 1, 9)},
       {"q", "s", "p", "r"}},
      {SortOrder::Width,
       {sprite("p", 5, 1), sprite("q", 9, 1), sprite("r", 5, 1), sprite("s", 9, 1)},
       {"q", "s", "p", "r"}},
      {SortOrder::Name,
       {sprite("b", 1, 1), sprite("B", 1, 1), sprite("a10", 1, 1), sprite("a2", 1, 1)},
       {"B", "a10", "a2", "b"}},
      // Bytes compare unsigned: é (0xC3 0xA9) sorts after z; equal names keep input order.
      {SortOrder::Name,
       {sprite("\xC3\xA9", 1, 1), sprite("z", 2, 1), sprite("a", 1, 1), sprite("z", 3, 1)},
       {"a", "z", "z", "\xC3\xA9"}},
      {SortOrder::None, {sprite("c", 1, 1), sprite("a", 9, 9), sprite("b", 5, 5)}, {"c", "a", "b"}},
  };
  for (auto c : cases) {
    sort_sprites(c.input, c.order);
    std::vector<std::string> names;
    for (const auto& s : c.input) names.push_back(s.name);
    EXPECT_EQ(names, c.expected) << static_cast<int>(c.order);
    // Equal names keep their input order: the "z" of width 2 before the one of width 3.
    for (std::size_t i = 0; i + 1 < c.input.size(); ++i) {
      if (c.input[i].name == "z" && c.input[i + 1].name == "z") {
        EXPECT_LT(c.input[i].image.width, c.input[i + 1].image.width);
      }
    }
  }
}

}  // namespace
}  // namespace quarvel
