// SPDX-License-Identifier: GPL-3.0-or-later
// The commands' path arguments held to the host's policy: every path argument of
// the 32 commands is declared with its use, a refused path stops the command before
// it reads, writes or records anything, and a workspace's relative path must name
// something inside the workspace whatever the host.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/image/image_io.h"
#include "../base64_text.h"
#include "command_host.h"

namespace quarvel {
namespace {

using namespace batch_fixtures;
using nlohmann::json;
namespace fs = std::filesystem;

// Allows every path below `root` except those below `root/outside`, and records
// what it was asked.
class RootedPaths final : public PathPolicy {
 public:
  // The root is matched as plain text, with no normalizing, so it must be spelled the way the
  // commands will spell their paths; Confined passes the canonical form of its temp folder for
  // that reason.
  explicit RootedPaths(std::string root) : root_(std::move(root)) {}
  // Records each question as "path use", with the PathUse as its number, so a test can compare the
  // exact set asked; being a set, a path asked twice for the same use is kept once.
  bool allows(std::string_view path, PathUse use) const override {
    asked.insert(fmt::format("{} {}", path, static_cast<int>(use)));
    return inside(path);
  }
  // The verdict looks only at the joined path; the workspace is recorded in the question but plays
  // no part in the answer.
  bool allows_in_workspace(std::string_view path, std::string_view workspace) const override {
    asked.insert(fmt::format("{} in {}", path, workspace));
    return inside(path);
  }
  // Mutable because both allows methods are const overrides that still have to record what they
  // were asked.
  mutable std::set<std::string> asked;

 private:
  // The "/" after the root refuses the root itself and any sibling such as root + "x". With root
  // "/t", "/t/ws/a.png" passes and "/t/outside/secret.png" fails. No `..` is resolved, so
  // "/t/ws/../outside/secret.png" passes this check; the test still expects such relative paths to
  // be refused, and the policy-free test shows the commands refuse them without any policy.
  bool inside(std::string_view path) const {
    return path.starts_with(root_ + "/") && !path.starts_with(root_ + "/outside");
  }
  std::string root_;
};

// With the count fixed at 32 and all 32 names found, the table holds exactly these commands, and
// each must declare exactly these paths. A command with no path argument must declare an empty
// list.
TEST(CommandPaths, EveryPathArgumentOfTheThirtyTwoCommandsIsDeclaredWithItsUse) {
  using enum PathUse;
  // batch_process's "paths" are WriteBeside because a batch rewrites its files in place.
  // process_and_save's input carries "inputBase64" as a third field; a later test shows its input
  // path goes unchecked when those bytes are sent.
  const std::map<std::string, PathArgs> want = {
      {"pack_sprites_command", {{"inputPaths", Read}, {"outputPath", WriteBeside}}},
      {"process_image_command", {{"inputPath", Read}, {"outputPath", Write}}},
      {"downscale_image_command", {{"inputPath", Read}, {"outputPath", Write}}},
      {"detect_scale_command", {{"inputPath", Read}}},
      {"normalize_alpha_command", {{"inputPath", Read}, {"outputPath", Write}}},
      {"merge_colors_command", {{"inputPath", Read}, {"outputPath", Write}}},
      {"add_outline_command", {{"inputPath", Read}, {"outputPath", Write}}},
      {"detect_outline_command", {{"inputPath", Read}}},
      {"detect_background_command", {{"inputPath", Read}}},
      {"downscale_preview_command", {{"inputPath", Read}}},
      {"generate_preview_command", {{"inputPath", Read}}},
      {"process_and_save_command", {{"inputPath", Read, "inputBase64"}, {"outputPath", Write}}},
      {"batch_process_command", {{"paths", WriteBeside}, {"workspacePath", Folder}}},
      {"batch_cancel_command", {}},
      {"batch_revert_command", {{"workspacePath", Folder}}},
      {"batch_has_manifest_command", {{"workspacePath", Folder}}},
      {"init_workspace_command", {{"workspacePath", Folder}}},
      {"load_workspace_command", {{"workspacePath", Folder}}},
      {"save_workspace_command", {{"workspacePath", Folder}}},
      {"get_source_state_command", {{"workspacePath", Folder}, {"relativePath", InWorkspace}}},
      {"add_version_command", {{"workspacePath", Folder}, {"relativePath", InWorkspace}}},
      {"backup_original_command", {{"workspacePath", Folder}, {"relativePath", InWorkspace}}},
      // The store commands open no file; add_project records its path as text.
      {"get_projects", {}},
      {"add_project", {}},
      {"remove_project", {}},
      {"get_current_project_id", {}},
      {"set_current_project_id", {}},
      {"get_project_settings", {}},
      {"get_project_setting", {}},
      {"set_project_setting", {}},
      {"get_app_setting", {}},
      {"set_app_setting", {}},
  };
  const CommandTable& table = application_commands();
  ASSERT_EQ(table.size(), 32u);
  for (const auto& [name, paths] : want) {
    ASSERT_TRUE(table.find_task(name) || table.find_store(name)) << name;
    EXPECT_EQ(table.path_args(name), paths) << name;
  }
}

// A workspace with an image inside the allowed root, and files beside it that the
// policy refuses.
struct Confined : ::testing::Test {
  // Members are initialised in declaration order. The folder therefore exists before
  // fs::canonical, which needs it to exist, and the root is known before the paths and the policy
  // are built from it.
  TempDir dir;
  std::string root = fs::canonical(dir.path()).string();
  std::string ws = root + "/ws";
  std::string image = ws + "/a.png";
  std::string outside = root + "/outside";
  std::string secret = outside + "/secret.png";
  RootedPaths policy{root};
  // The host is declared after the policy, so it is destroyed first and never holds a dangling
  // pointer to it.
  testing::CommandHost host;

  // The workspace and both images are made before hold_paths_to, while the host is still free, so
  // the setup's own calls are neither refused nor recorded in policy.asked.
  void SetUp() override {
    fs::create_directories(outside);
    ASSERT_EQ(host.outcome("init_workspace_command", {{"workspacePath", ws}}), "ok: null");
    ASSERT_TRUE(save_image(upscale(native_art(6, 6, 1), 3), image));
    // Secret is a real image, so a command that wrongly read it would succeed instead of failing
    // to load, and the test would catch it.
    ASSERT_TRUE(save_image(upscale(native_art(6, 6, 2), 3), secret));
    host.hold_paths_to(policy);
  }
};

TEST_F(Confined, ARefusedPathStopsTheCommandBeforeItTouchesAnything) {
  // The version is only there to complete the arguments; every case is refused before it is read.
  const json version = {{"id", "v2"}, {"version_type", "post_processed"}, {"created", "2026-01-01T00:00:00Z"}};
  const std::string written = outside + "/written.png";
  struct Case {
    std::string command;
    json args;
    std::string refused;  // the path the refusal names
  };
  // A batch or a pack holding one allowed and one refused path is refused whole, and the unchanged
  // tree shows that not even the allowed image was processed. A refused relative path is named as
  // the plain join ws + "/" + relative: an absolute relative gives "ws//…", and an empty one gives
  // "ws/", the workspace itself.
  const Case cases[] = {
      {"process_and_save_command", {{"inputPath", image}, {"outputPath", written}}, written},
      {"process_and_save_command", {{"inputPath", secret}, {"outputPath", ws + "/b.png"}}, secret},
      {"detect_scale_command", {{"inputPath", secret}}, secret},
      {"pack_sprites_command",
       {{"inputPaths", {image, secret}}, {"outputPath", ws + "/sheet.png"}, {"settings", json::object()}},
       secret},
      {"batch_process_command",
       {{"paths", {image, secret}}, {"workspacePath", ws}, {"downscaleEnabled", true}},
       secret},
      {"batch_process_command", {{"paths", {image}}, {"workspacePath", outside}, {"downscaleEnabled", true}}, outside},
      {"init_workspace_command", {{"workspacePath", outside}}, outside},
      {"batch_has_manifest_command", {{"workspacePath", outside}}, outside},
      {"get_source_state_command", {{"workspacePath", outside}, {"relativePath", "secret.png"}}, outside},
      // A workspace's relative path: outside it by `..` or as an absolute path, or
      // naming the workspace itself.
      {"get_source_state_command",
       {{"workspacePath", ws}, {"relativePath", "../outside/secret.png"}},
       ws + "/../outside/secret.png"},
      {"get_source_state_command", {{"workspacePath", ws}, {"relativePath", secret}}, ws + "/" + secret},
      {"add_version_command",
       {{"workspacePath", ws}, {"relativePath", "sub/../../outside/secret.png"}, {"version", version}},
       ws + "/sub/../../outside/secret.png"},
      {"add_version_command",
       {{"workspacePath", ws}, {"relativePath", secret}, {"version", version}},
       ws + "/" + secret},
      {"backup_original_command", {{"workspacePath", ws}, {"relativePath", ""}}, ws + "/"},
      {"backup_original_command", {{"workspacePath", ws}, {"relativePath", ".."}}, ws + "/.."},
  };
  // One snapshot taken before the loop is compared after every case, so a stray write by any case
  // fails that case and every case after it.
  const auto before = tree_snapshot(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    EXPECT_EQ(host.outcome(c.command, c.args), "forbidden path: " + c.refused);
    EXPECT_EQ(tree_snapshot(dir.path()), before);
  }
  // No refused command emitted any event, batch runs included.
  EXPECT_TRUE(host.take_events().empty());
}

TEST_F(Confined, AllowedPathsRunAndThePolicyIsAskedOfEveryOne) {
  // Only the "ok: " prefix is checked; the state's JSON is not under test here.
  EXPECT_EQ(host.outcome("get_source_state_command", {{"workspacePath", ws}, {"relativePath", "a.png"}}).substr(0, 4),
            "ok: ");
  EXPECT_EQ(host.outcome("process_and_save_command", {{"inputPath", image}, {"outputPath", ws + "/b.png"}}),
            "ok: null");
  EXPECT_TRUE(fs::exists(ws + "/b.png"));
  // Since the policy was set last in SetUp, asked holds only these two commands' questions. They
  // are the workspace as a Folder, the relative path joined and asked through allows_in_workspace,
  // then the input as Read and the output as Write.
  const std::set<std::string> asked = {
      fmt::format("{} {}", ws, static_cast<int>(PathUse::Folder)),
      fmt::format("{}/a.png in {}", ws, ws),
      fmt::format("{} {}", image, static_cast<int>(PathUse::Read)),
      fmt::format("{}/b.png {}", ws, static_cast<int>(PathUse::Write)),
  };
  EXPECT_EQ(policy.asked, asked);
}

// A save from the bytes the page sent does not read its input path, so the path
// needs no grant; its output does, and a null in place of the bytes reads the file.
TEST_F(Confined, ASaveFromBytesSentHoldsOnlyItsOutputToThePolicy) {
  // The file's raw PNG bytes, base64-encoded as the page would send them.
  const std::string bytes = read_text(image);
  const std::string base64 = testing::base64(bytes);
  const std::string gone = outside + "/gone.png";
  // The input path names a file that does not exist, in a refused folder, yet the save succeeds
  // because it decodes the bytes sent.
  EXPECT_EQ(host.outcome("process_and_save_command",
                         {{"inputPath", gone}, {"inputBase64", base64}, {"outputPath", ws + "/saved.png"}}),
            "ok: null");
  // Pixels are compared rather than files, so a different PNG encoding of the same image still
  // passes.
  EXPECT_EQ(load_image(ws + "/saved.png")->pixels, load_image(image)->pixels);
  EXPECT_FALSE(policy.asked.contains(fmt::format("{} {}", gone, static_cast<int>(PathUse::Read))));
  const auto before = tree_snapshot(dir.path());
  EXPECT_EQ(host.outcome("process_and_save_command",
                         {{"inputPath", image}, {"inputBase64", base64}, {"outputPath", outside + "/saved.png"}}),
            "forbidden path: " + outside + "/saved.png");
  // A null inputBase64 counts as absent, so the input path is read and held to the policy.
  EXPECT_EQ(host.outcome("process_and_save_command",
                         {{"inputPath", secret}, {"inputBase64", nullptr}, {"outputPath", ws + "/copy.png"}}),
            "forbidden path: " + secret);
  // The snapshot is taken after the one allowed save, so this checks only that neither refused
  // call wrote anything.
  EXPECT_EQ(tree_snapshot(dir.path()), before);
}

TEST(CommandPathsWithoutPolicy, AWorkspacesRelativePathStaysInsideItAlsoForTheFreeHost) {
  TempDir dir;
  testing::CommandHost host;  // free paths, as in the developer's command host
  const std::string ws = dir.str("ws");
  write_text(dir.path() / "secret.png", "not an image of the workspace");
  ASSERT_EQ(host.outcome("init_workspace_command", {{"workspacePath", ws}}), "ok: null");
  // One relative path climbs out with `..`; the other is an absolute path outside the workspace.
  // Both must be refused with no policy set.
  for (const std::string& relative : {std::string("../secret.png"), dir.str("secret.png")}) {
    EXPECT_EQ(host.outcome("get_source_state_command", {{"workspacePath", ws}, {"relativePath", relative}}),
              "forbidden path: " + ws + "/" + relative);
  }
  // Absolute paths anywhere stay the free host's own.
  EXPECT_EQ(host.outcome("detect_background_command", {{"inputPath", dir.str("secret.png")}}).substr(0, 30),
            "Processing error: Failed to lo");
}

}  // namespace
}  // namespace quarvel
