// SPDX-License-Identifier: GPL-3.0-or-later
// Every command given arguments nested 200,000 deep answers with its usual
// rejection; none recurses into them.
#include <gtest/gtest.h>

#include "base/json_tree_source.h"
#include "../deep_nesting.h"
#include "command_host.h"

namespace quarvel {
namespace {

// The 32 command names are listed by hand, so a command added to the table is not covered here
// until it is listed.
constexpr const char* kCommands[] = {"get_projects",
                                     "add_project",
                                     "remove_project",
                                     "get_current_project_id",
                                     "set_current_project_id",
                                     "get_project_settings",
                                     "get_project_setting",
                                     "set_project_setting",
                                     "get_app_setting",
                                     "set_app_setting",
                                     "detect_scale_command",
                                     "downscale_image_command",
                                     "downscale_preview_command",
                                     "process_image_command",
                                     "normalize_alpha_command",
                                     "merge_colors_command",
                                     "add_outline_command",
                                     "detect_outline_command",
                                     "detect_background_command",
                                     "generate_preview_command",
                                     "process_and_save_command",
                                     "pack_sprites_command",
                                     "init_workspace_command",
                                     "load_workspace_command",
                                     "save_workspace_command",
                                     "get_source_state_command",
                                     "add_version_command",
                                     "backup_original_command",
                                     "batch_process_command",
                                     "batch_cancel_command",
                                     "batch_revert_command",
                                     "batch_has_manifest_command"};

TEST(DeepArguments, EveryCommandAnswersWithoutRecursingIntoThem) {
  const std::string arrays = testing::deep_arrays();
  const std::string objects = testing::deep_objects();
  testing::CommandHost host;
  // The arguments go through json_read::parse_json and are moved into CommandHost::call, which
  // takes them by value, so the deep value is never copied.
  auto call = [&](const char* name, const std::string& args) { return host.call(name, json_read::parse_json(args)); };

  for (const char* name : kCommands) {
    // The first argument that the command needs, from its answer to no arguments.
    const std::string missing = call(name, "{}").json;
    const auto key_start = missing.find("missing required key ");
    if (key_start == std::string::npos) {
      // It needs none: an unknown deep member changes nothing.
      EXPECT_EQ(call(name, R"({"zz":)" + objects + "}"), call(name, "{}")) << name;
      continue;
    }
    // The key begins 21 characters after the phrase, and the length drops the closing quote. With
    // the phrase at index 50 and the key "inputPath", the text is 50 + 21 + 9 + 1 = 81 long, and
    // 81 − 50 − 22 = 9.
    const std::string key = missing.substr(key_start + 21, missing.size() - key_start - 22);
    // The required key gets the deep array, and an unrelated key gets the deep object, which must
    // be skipped.
    const Answer deep = call(name, "{\"" + key + "\":" + arrays + R"(,"zz":)" + objects + "}");
    EXPECT_FALSE(deep.ok) << name;
    // The rejection names only the outer type, "sequence", so reading stopped at the first level.
    EXPECT_TRUE(
        deep.json.starts_with("\"invalid args `" + key + "` for command `" + name + "`: invalid type: sequence"))
        << name << ": " << deep.json.substr(0, 200);
  }
}

}  // namespace
}  // namespace quarvel
