// SPDX-License-Identifier: GPL-3.0-or-later
// Every rename (or link of an unnamed file) that puts a user's file, a backup, the
// manifest or the state document in place is made durable: the command host,
// traced by strace, flushes that folder (by the same descriptor) after it, before
// its next rename.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/image/image_io.h"
#include "../workspace/batch_fixtures.h"
#include "../workspace/host_process.h"

namespace quarvel {
namespace {

using namespace batch_fixtures;
using nlohmann::json;
namespace fs = std::filesystem;

struct Trace {
  int renames = 0;
  std::vector<std::string> faults;  // renames never followed by a flush of their folder
};

// Reads strace's per-thread logs (-ff, descriptors shown with their paths by -y):
// in each thread, a successful rename or link into a folder must meet an fsync of
// that folder before the thread's next rename.
Trace read_traces(const fs::path& dir) {
  static const std::regex rename_call(R"(^(rename|renameat|renameat2)\((\w+)(<[^>]*>)?, .*\)\s+= 0)");
  // A link to a temporary name (".qv-…") only readies the rename that follows it.
  static const std::regex link_call(R"(^linkat\([^,]*, "[^"]*", (\w+)(<[^>]*>)?, "(?!\.qv-).*\)\s+= 0)");
  static const std::regex fsync_call(R"(^fsync\(\d+(<[^>]*>)\)\s+= 0)");
  Trace trace;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (!entry.path().filename().string().starts_with("trace.")) continue;
    std::ifstream in(entry.path());
    std::optional<std::string> unflushed;  // the folder descriptor of the last rename, not yet flushed
    std::string pending_line;
    auto check = [&] {
      if (unflushed) trace.faults.push_back(pending_line);
    };
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, rename_call)) {
        check();
        ++trace.renames;
        // A rename by path (no descriptor) has no folder that could be flushed.
        unflushed = m[1] == "rename" || m[2] == "AT_FDCWD" ? std::string("none") : m[3].str();
        pending_line = line;
      } else if (std::regex_search(line, m, link_call)) {
        check();
        ++trace.renames;
        unflushed = m[1] == "AT_FDCWD" ? std::string("none") : m[2].str();
        pending_line = line;
      } else if (std::regex_search(line, m, fsync_call) && unflushed && m[1] == *unflushed) {
        unflushed.reset();
      }
    }
    check();
  }
  return trace;
}

TEST(DurableRenames, EveryRenameIsFollowedByAFlushOfItsFolder) {
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot trace here";
  TempDir dir;
  const std::string ws = dir.str("ws");
  fs::create_directories(ws);
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    paths.push_back(dir.str("ws/" + std::to_string(i) + ".png"));
    ASSERT_TRUE(save_image(upscale(native_art(6, 6, 30 + i), 3), paths.back()));
  }
  const json version =
      json::parse(R"({"id": "v2", "version_type": "post_processed", "created": "2026-01-01T00:00:00Z"})");
  const std::pair<const char*, json> commands[] = {
      {"init_workspace_command", {{"workspacePath", ws}}},
      {"add_version_command", {{"workspacePath", ws}, {"relativePath", "0.png"}, {"version", version}}},
      {"backup_original_command", {{"workspacePath", ws}, {"relativePath", "1.png"}}},
      {"batch_process_command",
       {{"paths", paths}, {"workspacePath", ws}, {"downscaleEnabled", false}, {"alphaSettings", {10, 200, 254}}}},
      {"batch_revert_command", {{"workspacePath", ws}}},
      {"process_and_save_command", {{"inputPath", paths[0]}, {"outputPath", dir.str("out.png")}}},
  };
  for (const auto& [command, args] : commands) {
    SCOPED_TRACE(command);
    const fs::path traces = dir.path() / (std::string("traces-") + command);
    fs::create_directory(traces);
    const std::vector<std::string> argv = {"/usr/bin/strace",
                                           "-f",
                                           "-ff",
                                           "-qq",
                                           "-y",
                                           "-e",
                                           "trace=rename,renameat,renameat2,linkat,fsync",
                                           "-o",
                                           (traces / "trace").string(),
                                           host_process::host_path(),
                                           "--data-dir",
                                           dir.str(),
                                           command,
                                           args.dump()};
    const pid_t pid = host_process::spawn(argv);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(host_process::wait_for(pid), 0);
    const Trace trace = read_traces(traces);
    EXPECT_GT(trace.renames, 0);
    EXPECT_EQ(trace.faults, std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quarvel
