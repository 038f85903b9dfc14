// SPDX-License-Identifier: GPL-3.0-or-later
// A folder of the workspace (a subfolder of images, or .quarvel itself) swapped
// back and forth with a symbolic link to an outside copy of it, by a thread, while
// a command runs: whatever the command does when the swap catches it between two
// steps, nothing outside the workspace is ever written, temporary files included.
#include <fcntl.h>
#include <stdio.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "engine/image/image_io.h"
#include "command_host.h"

namespace quarvel {
namespace {

using namespace batch_fixtures;
using nlohmann::json;
namespace fs = std::filesystem;

// Exchanges a folder and a symbolic link in a tight loop until destroyed, then
// leaves them as they were.
class Swapper {
 public:
  Swapper(const fs::path& a, const fs::path& b)
      : thread_([this, a, b](std::stop_token stop) {
          while (!stop.stop_requested())
            if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
          if (swaps_ % 2 == 1 && ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
        }) {}
  ~Swapper() {
    thread_.request_stop();
    thread_.join();
  }
  int swaps() const { return swaps_; }

 private:
  std::atomic<int> swaps_{0};
  std::jthread thread_;
};

const json kVersion =
    json::parse(R"({"id": "v2", "version_type": "post_processed", "created": "2026-01-01T00:00:00Z"})");

struct SwappedFolder : ::testing::Test {
  TempDir dir;
  std::string ws = dir.str("ws");
  fs::path sub = dir.path() / "ws" / "sub";
  testing::CommandHost host;
  std::vector<std::string> paths;  // images in ws/sub, then ws/a.png
  std::vector<std::vector<std::uint8_t>> originals;

  void SetUp() override {
    ASSERT_EQ(host.outcome("init_workspace_command", {{"workspacePath", ws}}), "ok: null");
    fs::create_directory(sub);
    for (int i = 0; i < 5; ++i) {
      paths.push_back((sub / (std::to_string(i) + ".png")).string());
      ASSERT_TRUE(save_image(upscale(native_art(6, 6, 10 + i), 3), paths.back()));
      originals.push_back(read_bytes(paths.back()));
    }
    paths.push_back(dir.str("ws/a.png"));
    ASSERT_TRUE(save_image(upscale(native_art(6, 6, 2), 3), paths.back()));
    originals.push_back(read_bytes(paths.back()));
  }

  void restore_originals() {
    for (std::size_t i = 0; i < paths.size(); ++i)
      if (read_bytes(paths[i]) != originals[i])
        write_text(paths[i], std::string(originals[i].begin(), originals[i].end()));
  }

  json batch_args(std::size_t first, std::size_t count) const {
    return {{"paths", std::vector<std::string>(paths.begin() + first, paths.begin() + first + count)},
            {"workspacePath", ws},
            {"downscaleEnabled", false},
            {"alphaSettings", {10, 200, 254}}};
  }

  // Copies `folder` outside, links the copy beside it, and runs `round` again and
  // again (`prepare` first, with nothing swapped) while the two are swapped, for a
  // bounded time. Counts the rounds after which anything outside had changed.
  void expect_no_outside_write(const fs::path& folder, const std::function<void()>& prepare,
                               const std::function<void()>& round) {
    TempDir outside_dir;
    const fs::path outside = outside_dir.path() / "copy";
    fs::copy(folder, outside, fs::copy_options::recursive);
    const fs::path link = folder.parent_path() / "link-to-outside";
    fs::create_directory_symlink(outside, link);
    const auto untouched = tree_snapshot(outside_dir.path());
    int rounds = 0, outside_writes = 0, swaps = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (rounds < 5 || (rounds < 60 && std::chrono::steady_clock::now() < end)) {
      prepare();
      {
        Swapper swapper(folder, link);
        round();
        swaps += swapper.swaps();
      }
      ++rounds;
      if (tree_snapshot(outside_dir.path()) != untouched) {
        ++outside_writes;
        fs::remove_all(outside);
        fs::copy(folder, outside, fs::copy_options::recursive);
      }
    }
    fs::remove(link);
    std::printf("%d rounds, %d swaps: %d with writes outside\n", rounds, swaps, outside_writes);
    EXPECT_EQ(outside_writes, 0) << "of " << rounds;
    EXPECT_GT(swaps, rounds);
  }
};

TEST_F(SwappedFolder, ASubfolderSwappedForALinkTakesNoWriteOutside) {
  SCOPED_TRACE("batch");
  expect_no_outside_write(
      sub, [&] { restore_originals(); },
      [&] {
        EXPECT_EQ(host.outcome("batch_process_command", batch_args(0, 5)), "ok: null");
        host.take_events();
      });
  SCOPED_TRACE("revert");
  expect_no_outside_write(
      sub,
      [&] {
        restore_originals();
        EXPECT_EQ(host.outcome("batch_process_command", batch_args(0, 5)), "ok: null");
        host.take_events();
      },
      [&] { EXPECT_TRUE(host.outcome("batch_revert_command", {{"workspacePath", ws}}).starts_with("ok: ")); });
}

TEST_F(SwappedFolder, AStateFolderSwappedForALinkTakesNoWriteOutside) {
  const fs::path state = dir.path() / "ws" / ".quarvel";
  const json at_a = {{"workspacePath", ws}, {"relativePath", "a.png"}};
  const std::pair<const char*, std::function<void()>> commands[] = {
      {"add_version_command",
       [&] {
         json args = at_a;
         args["version"] = kVersion;
         host.outcome("add_version_command", args);
       }},
      {"backup_original_command", [&] { host.outcome("backup_original_command", at_a); }},
      {"batch_process_command",
       [&] {
         EXPECT_EQ(host.outcome("batch_process_command", batch_args(0, paths.size())), "ok: null");
         host.take_events();
       }},
  };
  for (const auto& [name, command] : commands) {
    SCOPED_TRACE(name);
    // A new file each round, so that every backup is new too.
    int round = 0;
    expect_no_outside_write(
        state,
        [&] {
          restore_originals();
          write_text(paths.back(),
                     std::string(originals.back().begin(), originals.back().end()) + std::to_string(round++));
        },
        command);
  }
}

}  // namespace
}  // namespace quarvel
