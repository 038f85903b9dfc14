// SPDX-License-Identifier: GPL-3.0-or-later
// The state document's lock across processes: command hosts that add versions to
// one workspace at once keep every version, a change waits for the lock rather than
// failing, and a lock that stays held is given up after the wait.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <set>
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

// ws is built from dir.path(), so dir must be declared before it: members are initialised in
// declaration order. SetUp creates the workspace folder before each test.
class StateLock : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(ws); }
  // The argument list for one host process that adds a post-processed version with the given id to
  // `file` in the shared workspace.
  std::vector<std::string> add_version(const std::string& file, const std::string& id) const {
    const nlohmann::json args = {{"workspacePath", ws.string()},
                                 {"relativePath", file},
                                 {"version", {{"id", id}, {"version_type", "post_processed"}, {"created", "now"}}}};
    return {host_process::host_path(), "--data-dir", dir.str(), "add_version_command", args.dump()};
  }
  std::vector<std::string> host(const std::string& command, const nlohmann::json& args) const {
    return {host_process::host_path(), "--data-dir", dir.str(), command, args.dump()};
  }
  // Runs one command host to its end; its answer.
  std::string run(const std::string& command, const nlohmann::json& args, const std::string& answer) const {
    const pid_t pid = host_process::spawn(host(command, args), dir.str(answer));
    EXPECT_EQ(host_process::wait_for(pid), 0) << command;
    return read_text(dir.path() / answer);
  }
  WorkspaceState on_disk() const {
    // The state document is ws/.quarvel/state.json; if it fails to parse, a default state is
    // returned, so the checks that follow fail instead of crashing.
    auto state = parse_workspace_state(read_text(ws / ".quarvel" / "state.json"));
    EXPECT_TRUE(state) << state.error().message;
    return state ? *state : WorkspaceState{};
  }

  TempDir dir;
  const fs::path ws = dir.path() / "ws";
};

// In each round, four hosts run at once, each adding to a different source of the same state
// document. If one host's save dropped another's change, some source would end up with fewer than
// 1 + kRounds versions.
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
      // "null\n" is the answer a host writes when the command succeeds.
      EXPECT_EQ(read_text(dir.path() / ("answer" + std::to_string(p))), "null\n");
    }
  }
  const WorkspaceState state = on_disk();
  ASSERT_EQ(state.sources.size(), std::size_t(kProcesses));
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    const auto& versions = state.sources.at(file).versions;
    // One original version from the first add, then one per round; rounds run one after another,
    // so the ids must come out in round order.
    ASSERT_EQ(versions.size(), std::size_t(1 + kRounds));
    for (int round = 0; round < kRounds; ++round) EXPECT_EQ(versions[1 + round].id, "r" + std::to_string(round));
  }
}

// The lock is first taken with no wait. A second take from the same process, allowed to wait 100
// ms, must fail with EWOULDBLOCK, and only after the whole wait.
TEST_F(StateLock, AChangeWaitsForTheLockAndAHeldLockIsGivenUpAfterTheWait) {
  write_text(ws / "a.png", "image");
  fs::create_directories(ws / ".quarvel");
  auto state_dir = OpenFolder::open(ws / ".quarvel");
  ASSERT_TRUE(state_dir);
  const auto held_for = std::chrono::milliseconds(400);
  // The lock is held in an optional so that reset() can let it go at a chosen moment, while the
  // host is still waiting.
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
  // Only a.png exists so far, so a state.json here could only have been written by the host while
  // the lock was held.
  EXPECT_FALSE(fs::exists(ws / ".quarvel" / "state.json")) << "saved while the lock was held";
  held.reset();
  ASSERT_EQ(host_process::wait_for(host), 0);
  EXPECT_EQ(read_text(dir.path() / "answer"), "null\n");
  // Two versions: the original recorded on the first add, and v2.
  EXPECT_EQ(on_disk().sources.at("a.png").versions.size(), 2u);
}

// A window holds the document it loaded, adds to it and saves it whole, while
// another process adds versions meanwhile (before the save, and while it runs):
// every version of both is kept, once, and the window's own change stands.
TEST_F(StateLock, AWindowSavingAnOlderCopyKeepsWhatAnotherProcessAddedMeanwhile) {
  constexpr int kRounds = 6;
  write_text(ws / "window.png", "the window's image");
  write_text(ws / "other.png", "the other process's image");
  const nlohmann::json at_ws = {{"workspacePath", ws.string()}};
  ASSERT_EQ(run("init_workspace_command", at_ws, "init"), "null\n");
  auto version = [](const std::string& id) {
    return nlohmann::json{{"id", id}, {"version_type", "post_processed"}, {"created", "t " + id}};
  };
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string r = std::to_string(round);
    auto copy = nlohmann::json::parse(run("load_workspace_command", at_ws, "loaded"));
    // "before r" is added after the window loaded its copy, so the copy it saves is already out of
    // date.
    ASSERT_EQ(host_process::wait_for(host_process::spawn(add_version("other.png", "before " + r))), 0);
    // The first round creates the window's source record with no versions, which is why
    // window_expected has no "v1".
    if (!copy["sources"].contains("window.png"))
      copy["sources"]["window.png"] = {{"hash", "h"},
                                       {"detected_type", "unknown"},
                                       {"versions", nlohmann::json::array()},
                                       {"current_version", "v1"}};
    copy["sources"]["window.png"]["versions"].push_back(version("window " + r));
    // Round r saves outline_thickness r + 2, so after the last round it must be kRounds + 1,
    // showing that the window's own change stands.
    copy["globalSettings"]["outline_thickness"] = round + 2;
    nlohmann::json save = at_ws;
    save["state"] = copy;
    // This add runs at the same time as the save below, to test a change made while the save is in
    // progress.
    const pid_t adding = host_process::spawn(add_version("other.png", "during " + r), dir.str("during"));
    ASSERT_EQ(run("save_workspace_command", save, "saved"), "null\n");
    ASSERT_EQ(host_process::wait_for(adding), 0);
    EXPECT_EQ(read_text(dir.path() / "during"), "null\n");
  }
  const WorkspaceState state = on_disk();
  EXPECT_EQ(state.global_settings.outline_thickness, std::uint32_t(kRounds + 1));
  std::multiset<std::string> window_ids, other_ids;
  for (const auto& v : state.sources.at("window.png").versions) window_ids.insert(v.id);
  for (const auto& v : state.sources.at("other.png").versions) other_ids.insert(v.id);
  // multisets make a duplicated version show up as a mismatch; "v1" is the original version the
  // first add records for other.png.
  std::multiset<std::string> window_expected, other_expected{"v1"};
  for (int round = 0; round < kRounds; ++round) {
    window_expected.insert("window " + std::to_string(round));
    other_expected.insert({"before " + std::to_string(round), "during " + std::to_string(round)});
  }
  EXPECT_EQ(window_ids, window_expected);
  EXPECT_EQ(other_ids, other_expected);
}

}  // namespace
}  // namespace quarvel
