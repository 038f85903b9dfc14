// SPDX-License-Identifier: GPL-3.0-or-later
// Kills the command host with SIGKILL at random moments of a batch run in a
// workspace, many times, and checks that no image is ever torn and that a revert
// always brings back every original byte for byte.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/image/image_io.h"
#include "workspace/batch_manifest.h"
#include "workspace/batch_run.h"
#include "batch_fixtures.h"

// The test's environment, handed to posix_spawn so the host runs with the same variables.
extern char** environ;

namespace quarvel {
namespace {

using namespace batch_fixtures;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Sixteen images per run and forty kill rounds. The checks at the end need more than kKills / 4
// rounds that catch the host still running.
constexpr int kFiles = 16;
constexpr int kKills = 40;

// Builds the NUL-terminated argv that posix_spawn needs. args[0] is used as the path as given,
// with no PATH search. The host's stdout and stderr go to /dev/null. Returns -1 if the spawn
// fails.
pid_t spawn_host(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The host binary is looked for in the build folder, and the test stops at once if it is missing.
TEST(BatchKill, ARunKilledAnywhereLeavesNoTornFileAndRevertsCompletely) {
  const std::string host = std::string(QUARVEL_BINARY_DIR) + "/quarvel-invoke";
  ASSERT_TRUE(fs::exists(host)) << host;
  TempDir dir;
  const fs::path ws = dir.path() / "ws";
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);

  BatchSteps steps;
  steps.downscale = true;
  steps.alpha = AlphaSettings{10, 200, 254};
  std::vector<std::string> paths;
  std::vector<std::vector<std::uint8_t>> originals;
  std::vector<RgbaImage> processed;
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back((ws / ("sprite" + std::to_string(i) + ".png")).string());
    // 24 × 24 art drawn in 4 × 4 blocks gives 96 × 96 pixels. Downscaling must change the width,
    // so each file's processed form is told apart from its original.
    RgbaImage image = upscale(native_art(24, 24, 100 + i), 4);
    fs::create_directories(ws);
    ASSERT_TRUE(save_image(image, paths.back()));
    originals.push_back(read_bytes(paths.back()));
    apply_batch_steps(image, steps);
    ASSERT_NE(image.width, 96u);  // each file has a processed form that differs from it
    processed.push_back(std::move(image));
  }
  nlohmann::json args = {{"paths", paths},
                         {"workspacePath", ws.string()},
                         {"downscaleEnabled", true},
                         {"alphaSettings", nlohmann::json::parse("[10, 200, 254]")}};
  const fs::path args_file = dir.path() / "args.json";
  write_text(args_file, args.dump());
  const std::vector<std::string> argv = {host, "--data-dir", data.string(), "batch_process_command",
                                         "@" + args_file.string()};

  // Gives every round the same starting point: a fresh state folder, no regular files left over
  // from the last round (temporary files included), and each original written back byte for byte.
  auto reset_workspace = [&] {
    fs::remove_all(ws / ".quarvel");
    make_workspace(ws);
    for (const auto& entry : fs::directory_iterator(ws))
      if (entry.is_regular_file()) fs::remove(entry.path());
    for (int i = 0; i < kFiles; ++i) {
      std::FILE* f = std::fopen(paths[i].c_str(), "wb");
      std::fwrite(originals[i].data(), 1, originals[i].size(), f);
      std::fclose(f);
    }
  };

  // Whole runs, to learn how long a run lasts; the quickest, since a loaded machine
  // makes some runs slow and a kill drawn past the quickest often finds it done.
  auto run_time = Clock::duration::max();
  // The shortest of three full runs sets the range of kill moments. Every full run must exit with
  // 0 and leave exactly the expected processed images.
  for (int attempt = 0; attempt < 3; ++attempt) {
    reset_workspace();
    auto start = Clock::now();
    pid_t pid = spawn_host(argv);
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    run_time = std::min(run_time, Clock::now() - start);
    for (int i = 0; i < kFiles; ++i) ASSERT_EQ(*load_image(paths[i]), processed[i]) << i;
  }
  pid_t pid = 0;
  int status = 0;

  // A fixed seed makes the sequence of kill delays the same every time, though the host's own
  // timing still varies.
  std::mt19937 rng(20240501);
  // Kill delays are drawn uniformly from 0 up to the quickest run's length in microseconds.
  std::uniform_int_distribution<long> moment(0, std::chrono::duration_cast<std::chrono::microseconds>(run_time).count());
  int killed = 0, mid_run = 0;
  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE(round);
    reset_workspace();
    pid = spawn_host(argv);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(rng)));
    // waitpid with WNOHANG returns 0 only while the child is still running. Only then is SIGKILL
    // sent; a run that has already finished is reaped without counting as killed.
    if (waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ++killed;
    }

    int changed = 0;
    for (int i = 0; i < kFiles; ++i) {
      auto bytes = read_bytes(paths[i]);
      // A file is either still its exact original, or it must load cleanly and equal its processed
      // image. Anything in between is a torn write.
      if (bytes == originals[i]) continue;
      ++changed;
      auto image = load_image(paths[i]);
      ASSERT_TRUE(image) << paths[i] << " is torn: " << image.error().message;
      EXPECT_EQ(*image, processed[i]) << paths[i] << " is neither its original nor its processed form";
    }
    if (changed > 0) ++mid_run;
    // A write cut short leaves at most a hidden temporary file, never a visible one.
    for (const auto& entry : fs::directory_iterator(ws)) {
      const std::string name = entry.path().filename().string();
      // Only dot-named entries or the listed image paths may appear in the workspace.
      EXPECT_TRUE(name.starts_with(".") || std::find(paths.begin(), paths.end(), entry.path().string()) != paths.end())
          << name;
    }
    // With no manifest, no file may have changed, since backups must be listed before any file is
    // overwritten.
    if (!batch_manifest_exists(ws.string())) {
      EXPECT_EQ(changed, 0) << "files were overwritten before the manifest listed them";
      continue;
    }
    auto reverted = batch_revert_body(ws.string());
    ASSERT_TRUE(reverted) << reverted.error().message;
    EXPECT_EQ(reverted->failed, 0u);
    // The count is at least the number of files seen changed, since files whose changes were
    // interrupted before becoming visible may be listed too.
    EXPECT_GE(reverted->reverted, std::uint64_t(changed));
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(read_bytes(paths[i]), originals[i]) << paths[i];
  }
  std::printf("survived %d SIGKILLs of %d runs (%d cut short after overwriting files); a whole run took %lld ms\n",
              killed, kKills, mid_run,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(run_time).count()));
  // At least a quarter of rounds must hit a live host, and at least one must land after files were
  // overwritten. Without this, kills falling only before or after the work would pass trivially.
  EXPECT_GT(killed, kKills / 4);
  EXPECT_GT(mid_run, 0);
}

}  // namespace
}  // namespace quarvel
