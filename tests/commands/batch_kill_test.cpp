// SPDX-License-Identifier: GPL-3.0-or-later
// Kills the command host with SIGKILL at random moments of a batch run, or of a
// revert, in a workspace, many times, and checks that no image is ever torn, that
// a revert always brings back every original byte for byte (from the run's journal
// where the run had no time to write its manifest), and that once it has, no
// temporary file of the killed process is left anywhere in the workspace.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/batch_bodies.h"
#include "engine/image/image_io.h"
#include "workspace/batch_manifest.h"
#include "../workspace/batch_fixtures.h"
#include "../workspace/host_process.h"

namespace quarvel {
namespace {

using namespace batch_fixtures;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 16;
constexpr int kKills = 40;

// Every hidden temporary file under `root` (".qv-…"), wherever a write cut short could leave one.
std::vector<std::string> temporaries_under(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.path().filename().string().starts_with(".qv-")) found.push_back(entry.path().string());
  return found;
}

// Sixteen upscaled sprites in a workspace, their original bytes and processed
// forms, and the command host's arguments for a batch run and a revert of them.
class BatchKill : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(host)) << host;
    fs::create_directories(data);
    steps.downscale = true;
    steps.alpha = AlphaSettings{10, 200, 254};
    for (int i = 0; i < kFiles; ++i) {
      paths.push_back((ws / ("sprite" + std::to_string(i) + ".png")).string());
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
    run_argv = {host, "--data-dir", data.string(), "batch_process_command", "@" + args_file.string()};
    revert_argv = {host, "--data-dir", data.string(), "batch_revert_command",
                   nlohmann::json{{"workspacePath", ws.string()}}.dump()};
  }

  void reset_workspace() {
    fs::remove_all(ws / ".quarvel");
    make_workspace(ws);
    for (const auto& entry : fs::directory_iterator(ws))
      if (entry.is_regular_file()) fs::remove(entry.path());
    for (int i = 0; i < kFiles; ++i) {
      std::FILE* f = std::fopen(paths[i].c_str(), "wb");
      std::fwrite(originals[i].data(), 1, originals[i].size(), f);
      std::fclose(f);
    }
  }

  // The quickest of three whole runs of `argv` (after `prepare`), since a loaded
  // machine makes some slow and a kill drawn past the quickest often finds it done.
  template <class Prepare>
  Clock::duration quickest(const std::vector<std::string>& argv, Prepare prepare) {
    auto best = Clock::duration::max();
    for (int attempt = 0; attempt < 3; ++attempt) {
      prepare();
      auto start = Clock::now();
      pid_t pid = host_process::spawn(argv);
      EXPECT_GT(pid, 0);
      EXPECT_EQ(host_process::wait_for(pid), 0);
      best = std::min(best, Clock::now() - start);
    }
    return best;
  }

  // Starts the host, and kills it after `delay` unless it is done; whether it was killed.
  static bool run_and_kill(const std::vector<std::string>& argv, std::chrono::microseconds delay) {
    pid_t pid = host_process::spawn(argv);
    EXPECT_GT(pid, 0);
    return kill_after(pid, delay);
  }
  // Kills the host after `delay` unless it is done, and waits for its end; whether it was killed.
  static bool kill_after(pid_t pid, std::chrono::microseconds delay) {
    std::this_thread::sleep_for(delay);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != 0) return false;
    ::kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return true;
  }
  // Waits until the reverting host has put back its first original: true, or it
  // ended before (then it has been waited for), false.
  bool wait_for_first_restore(pid_t pid) {
    for (;;) {
      for (int i = 0; i < kFiles; ++i)
        if (read_bytes(paths[i]) == originals[i]) return true;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) != 0) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

  // How many files differ from their originals; each must be whole and processed.
  int changed_files() {
    int changed = 0;
    for (int i = 0; i < kFiles; ++i) {
      auto bytes = read_bytes(paths[i]);
      if (bytes == originals[i]) continue;
      ++changed;
      auto image = load_image(paths[i]);
      EXPECT_TRUE(image) << paths[i] << " is torn: " << image.error().message;
      if (image) {
        EXPECT_EQ(*image, processed[i]) << paths[i] << " is neither its original nor its processed form";
      }
    }
    return changed;
  }

  const std::string host = host_process::host_path();
  TempDir dir;
  const fs::path ws = dir.path() / "ws";
  const fs::path data = dir.path() / "data";
  BatchSteps steps;
  std::vector<std::string> paths;
  std::vector<std::vector<std::uint8_t>> originals;
  std::vector<RgbaImage> processed;
  std::vector<std::string> run_argv, revert_argv;
};

TEST_F(BatchKill, ARunKilledAnywhereLeavesNoTornFileAndRevertsCompletely) {
  const auto run_time = quickest(run_argv, [&] { reset_workspace(); });
  for (int i = 0; i < kFiles; ++i) ASSERT_EQ(*load_image(paths[i]), processed[i]) << i;

  std::mt19937 rng(20240501);
  std::uniform_int_distribution<long> moment(0,
                                             std::chrono::duration_cast<std::chrono::microseconds>(run_time).count());
  int killed = 0, mid_run = 0, journal_left = 0, temporaries_left = 0;
  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE(round);
    reset_workspace();
    killed += run_and_kill(run_argv, std::chrono::microseconds(moment(rng)));

    const int changed = changed_files();
    if (changed > 0) ++mid_run;
    // A write cut short leaves at most a hidden temporary file, never a visible one.
    for (const auto& entry : fs::directory_iterator(ws)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.starts_with(".") || std::find(paths.begin(), paths.end(), entry.path().string()) != paths.end())
          << name;
    }
    if (!temporaries_under(ws).empty()) ++temporaries_left;
    // A run cut short leaves its journal, the record of every file it changed, which
    // the probe (on even rounds) or the revert itself (on odd ones) turns into the
    // manifest in its documented form.
    const fs::path journal = batch_cache_dir(ws.string()) / kBatchJournalName;
    std::vector<BackupEntry> journaled;
    if (fs::exists(journal)) {
      ++journal_left;
      journaled = read_batch_journal(read_text(journal));
    }
    if (round % 2 == 0 || journaled.empty()) {
      if (!batch_manifest_exists(ws.string())) {
        EXPECT_EQ(changed, 0) << "files were overwritten before the journal listed them";
        EXPECT_EQ(temporaries_under(ws), std::vector<std::string>{}) << "left where nothing recovers them";
        continue;
      }
      EXPECT_FALSE(fs::exists(journal));
      if (!journaled.empty()) {
        // The same entries; their order depends on whether the run had already written its
        // manifest, which the recovery then reads back before the journal.
        EXPECT_EQ(read_batch_manifest(read_text(batch_manifest_path(ws.string()))),
                  read_batch_manifest(batch_manifest_text(journaled)));
      }
    }
    auto reverted = batch_revert_body(ws.string());
    ASSERT_TRUE(reverted) << reverted.error().message;
    EXPECT_EQ(reverted->failed, 0u);
    EXPECT_GE(reverted->reverted, std::uint64_t(changed));
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(read_bytes(paths[i]), originals[i]) << paths[i];
    // The revert recovered the run: nothing of it is left, the spare holding an
    // original included.
    EXPECT_EQ(temporaries_under(ws), std::vector<std::string>{});
  }
  std::printf(
      "survived %d SIGKILLs of %d runs (%d cut short after overwriting files, %d leaving a journal, %d "
      "temporary files until recovery); a whole run took %lld ms\n",
      killed, kKills, mid_run, journal_left, temporaries_left,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(run_time).count()));
  EXPECT_GT(killed, kKills / 4);
  EXPECT_GT(mid_run, 0);
  EXPECT_GT(journal_left, 0);
}

TEST_F(BatchKill, ARevertKilledAnywhereIsFinishedByTheNextAndLeavesNothing) {
  auto run_whole = [&] {
    reset_workspace();
    ASSERT_EQ(host_process::wait_for(host_process::spawn(run_argv)), 0);
  };
  // The revert's own work, from its first restored file to its end, is timed and
  // the kills are drawn over it, however long the host takes to start (it is slow
  // to start under the sanitizers).
  auto revert_time = Clock::duration::max();
  for (int attempt = 0; attempt < 3; ++attempt) {
    run_whole();
    const pid_t pid = host_process::spawn(revert_argv);
    ASSERT_GT(pid, 0);
    const bool at_work = wait_for_first_restore(pid);
    const auto start = Clock::now();
    if (at_work) {
      EXPECT_EQ(host_process::wait_for(pid), 0);
    }
    revert_time = std::min(revert_time, Clock::now() - start);
  }
  for (int i = 0; i < kFiles; ++i) ASSERT_EQ(read_bytes(paths[i]), originals[i]) << i;

  std::mt19937 rng(20240502);
  std::uniform_int_distribution<long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(revert_time).count());
  int killed = 0, mid_revert = 0;
  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE(round);
    run_whole();
    const pid_t pid = host_process::spawn(revert_argv);
    ASSERT_GT(pid, 0);
    if (wait_for_first_restore(pid)) killed += kill_after(pid, std::chrono::microseconds(moment(rng)));
    const int changed = changed_files();
    if (changed > 0 && changed < kFiles) ++mid_revert;
    if (!batch_manifest_exists(ws.string())) {
      // Finished: every file restored.
      EXPECT_EQ(changed, 0);
    } else {
      auto reverted = batch_revert_body(ws.string());
      ASSERT_TRUE(reverted) << reverted.error().message;
      EXPECT_EQ(reverted->failed, 0u);
      EXPECT_EQ(reverted->reverted, std::uint64_t(kFiles));
    }
    EXPECT_FALSE(batch_manifest_exists(ws.string()));
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(read_bytes(paths[i]), originals[i]) << paths[i];
    EXPECT_EQ(temporaries_under(ws), std::vector<std::string>{});
  }
  std::printf("survived %d SIGKILLs of %d reverts (%d cut short half-way); a whole revert took %lld ms\n", killed,
              kKills, mid_revert,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(revert_time).count()));
  EXPECT_GT(killed, kKills / 4);
  EXPECT_GT(mid_revert, 0);
}

}  // namespace
}  // namespace quarvel
