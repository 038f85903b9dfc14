// SPDX-License-Identifier: GPL-3.0-or-later
// Two batch runs on one workspace, in two processes: while the first goes on, a
// second run (or a revert) fails at once and changes nothing, and a revert
// afterwards restores every file the first run changed.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/image/image_io.h"
#include "workspace/batch_manifest.h"
#include "batch_fixtures.h"
#include "host_process.h"

namespace quarvel {
namespace {

using namespace batch_fixtures;
namespace fs = std::filesystem;

// Whether a run is going on: its journal is there from its first backup to its end.
// (Looking, unlike trying the lock, cannot get in the run's way.)
bool run_going_on(const fs::path& ws) { return fs::exists(ws / ".quarvel" / "cache" / kBatchJournalName); }

TEST(BatchLock, ASecondRunOnAWorkspaceFailsAtOnceWhileTheFirstGoesOn) {
  TempDir dir;
  const fs::path ws = dir.path() / "ws";
  make_workspace(ws);
  std::vector<std::string> paths;
  std::vector<std::vector<std::uint8_t>> originals;
  for (int i = 0; i < 40; ++i) {
    paths.push_back((ws / ("s" + std::to_string(i) + ".png")).string());
    ASSERT_TRUE(save_image(upscale(native_art(12, 12, 50 + i), 3), paths.back()));
    originals.push_back(read_bytes(paths.back()));
  }
  const nlohmann::json args = {{"paths", paths},
                               {"workspacePath", ws.string()},
                               {"downscaleEnabled", true},
                               {"alphaSettings", {10, 200, 254}}};
  write_text(dir.path() / "args.json", args.dump());
  auto host = [&](const char* command, const std::string& arguments) {
    return std::vector<std::string>{host_process::host_path(), "--data-dir", dir.str(), command, arguments};
  };

  const pid_t first = host_process::spawn(host("batch_process_command", "@" + dir.str("args.json")));
  ASSERT_GT(first, 0);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!run_going_on(ws) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  ASSERT_TRUE(run_going_on(ws)) << "the first run never held the workspace";
  // Held where it is, lock and all, however slowly the second processes start, and
  // let go on again whatever happens below.
  ASSERT_EQ(::kill(first, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{first};

  // Meanwhile: the same run again, and a revert, each in a process of its own.
  const std::string busy = nlohmann::json("Processing error: A batch run is already going on in this workspace").dump();
  const std::pair<const char*, std::string> seconds[] = {
      {"batch_process_command", "@" + dir.str("args.json")},
      {"batch_revert_command", nlohmann::json{{"workspacePath", ws.string()}}.dump()},
  };
  for (const auto& [command, arguments] : seconds) {
    SCOPED_TRACE(command);
    const pid_t second = host_process::spawn(host(command, arguments), dir.str("answer"), dir.str("events"));
    ASSERT_GT(second, 0);
    EXPECT_EQ(host_process::wait_for(second), 1);
    EXPECT_EQ(read_text(dir.path() / "answer"), busy + "\n");
    EXPECT_EQ(read_text(dir.path() / "events"), "") << "a refused run sends no event";
  }
  const bool overlapped = run_going_on(ws);
  ASSERT_EQ(::kill(first, SIGCONT), 0);
  ASSERT_EQ(host_process::wait_for(first), 0);
  EXPECT_TRUE(overlapped) << "the first run ended before the second ones were refused";

  auto reverted = batch_revert_body(ws.string());
  ASSERT_TRUE(reverted) << reverted.error().message;
  EXPECT_EQ(*reverted, (BatchRevertResult{paths.size(), 0, {}}));
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(read_bytes(paths[i]), originals[i]) << paths[i];
}

}  // namespace
}  // namespace quarvel
