// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <map>

#include "shell/data_dir.h"

namespace quarvel::shell {
namespace {

// A case's environment, read only through the lookup below, and the folder it must produce.
struct DirCase {
  std::map<std::string, std::string> env;
  const char* expected;  // nullptr: no folder can be known
};

class AppDataDir : public ::testing::TestWithParam<DirCase> {};

TEST_P(AppDataDir, FromTheEnvironment) {
  const DirCase& c = GetParam();
  // Answers from the case's map alone, so the real environment never leaks in; a missing name is
  // unset, which differs from one mapped to "".
  EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    auto it = c.env.find(std::string(name));
    return it == c.env.end() ? std::nullopt : std::optional(it->second);
  };
  // The id becomes the last component under whichever data root is chosen.
  auto dir = app_data_dir("com.drovane.quarvel", env);
  if (c.expected) {
    ASSERT_TRUE(dir) << dir.error().message;
    EXPECT_EQ(dir->string(), c.expected);
  } else {
    EXPECT_FALSE(dir);
  }
}

// Rows expect an absolute XDG_DATA_HOME to win, an empty or relative one to fall back to
// $HOME/.local/share, and an error when no absolute root remains.
INSTANTIATE_TEST_SUITE_P(
    Environments, AppDataDir,
    ::testing::Values(DirCase{{{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/com.drovane.quarvel"},
                      DirCase{{{"HOME", "/home/u"}}, "/home/u/.local/share/com.drovane.quarvel"},
                      DirCase{{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.drovane.quarvel"},
                      DirCase{{{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/u"}},
                              "/home/u/.local/share/com.drovane.quarvel"},
                      DirCase{{{"XDG_DATA_HOME", "rel"}}, nullptr}, DirCase{{{"HOME", ""}}, nullptr},
                      DirCase{{{"HOME", "relative"}}, nullptr}, DirCase{{}, nullptr}));

}  // namespace
}  // namespace quarvel::shell
