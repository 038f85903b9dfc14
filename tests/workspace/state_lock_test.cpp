// SPDX-License-Identifier: GPL-3.0-or-later
// The state document's lock across processes: command hosts that add versions to
// one workspace at once keep every version, a change waits for the lock rather than
// failing, and a lock that stays held is given up after the wait.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "workspace/state_document.h"
#include "workspace/workspace_state.h"
#include "batch_fixtures.h"
#include "host_process.h"

namespace quarvel {
namespace {

using namespace batch_fixtures;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class StateLock : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(ws); }
  std::vector<std::string> add_version(const std::string& file, const std::string& id) const {
    const nlohmann::json args = {{"workspacePath", ws.string()},
                                 {"relativePath", file},
                                 {"version", {{"id", id}, {"version_type", "post_processed"}, {"created", "now"}}}};
    return {host_process::host_path(), "--data-dir", dir.str(), "add_version_command", args.dump()};
  }
  WorkspaceState on_disk() const {
    auto state = parse_workspace_state(read_text(ws / ".quarvel" / "state.json"));
    EXPECT_TRUE(state) << state.error().message;
    return state ? *state : WorkspaceState{};
  }

  TempDir dir;
  const fs::path ws = dir.path() / "ws";
};

TEST_F(StateLock, ProcessesAddingVersionsAtOnceKeepEveryOne) {
  constexpr int kProcesses = 4, kRounds = 20;
  std::vector<std::string> files;
  for (int p = 0; p < kProcesses; ++p) {
    files.push_back("f" + std::to_string(p) + ".png");
    write_text(ws / files.back(), "image " + std::to_string(p));
  }
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<pid_t> hosts;
    for (int p = 0; p < kProcesses; ++p)
      hosts.push_back(host_process::spawn(add_version(files[p], "r" + std::to_string(round)),
                                          dir.str("answer" + std::to_string(p))));
    for (int p = 0; p < kProcesses; ++p) {
      ASSERT_EQ(host_process::wait_for(hosts[p]), 0);
      EXPECT_EQ(read_text(dir.path() / ("answer" + std::to_string(p))), "null\n");
    }
  }
  const WorkspaceState state = on_disk();
  ASSERT_EQ(state.sources.size(), std::size_t(kProcesses));
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    const auto& versions = state.sources.at(file).versions;
    ASSERT_EQ(versions.size(), std::size_t(1 + kRounds));
    for (int round = 0; round < kRounds; ++round) EXPECT_EQ(versions[1 + round].id, "r" + std::to_string(round));
  }
}

TEST_F(StateLock, AChangeWaitsForTheLockAndAHeldLockIsGivenUpAfterTheWait) {
  write_text(ws / "a.png", "image");
  fs::create_directories(ws / ".quarvel");
  auto state_dir = OpenFolder::open(ws / ".quarvel");
  ASSERT_TRUE(state_dir);
  const auto held_for = std::chrono::milliseconds(400);
  std::optional<FileLock> held;
  {
    auto taken = FileLock::take(*state_dir, kStateLockName, std::chrono::milliseconds(0));
    ASSERT_TRUE(taken) << taken.error().message();
    held.emplace(std::move(*taken));
  }

  // Another holder of the lock, in this process too, waits and then gives up.
  const auto start = Clock::now();
  auto refused = FileLock::take(*state_dir, kStateLockName, std::chrono::milliseconds(100));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().value(), EWOULDBLOCK);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));

  // A command host waits while the lock is held, and saves once it is let go.
  const pid_t host = host_process::spawn(add_version("a.png", "v2"), dir.str("answer"));
  ASSERT_GT(host, 0);
  std::this_thread::sleep_for(held_for);
  EXPECT_FALSE(fs::exists(ws / ".quarvel" / "state.json")) << "saved while the lock was held";
  held.reset();
  ASSERT_EQ(host_process::wait_for(host), 0);
  EXPECT_EQ(read_text(dir.path() / "answer"), "null\n");
  EXPECT_EQ(on_disk().sources.at("a.png").versions.size(), 2u);
}

}  // namespace
}  // namespace quarvel
