// Every command given arguments nested 200,000 deep answers with its usual
// rejection; none recurses into them.
#include <gtest/gtest.h>

#include <future>

#include "base/json_tree_source.h"
#include "commands/dispatcher.h"
#include "../deep_nesting.h"
#include "../workspace/temp_dir.h"

namespace quarvel {
namespace {

class NoEvents : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

constexpr const char* kCommands[] = {
    "get_projects", "add_project", "remove_project", "get_current_project_id", "set_current_project_id",
    "get_project_settings", "get_project_setting", "set_project_setting", "get_app_setting", "set_app_setting",
    "detect_scale_command", "downscale_image_command", "downscale_preview_command", "process_image_command",
    "normalize_alpha_command", "merge_colors_command", "add_outline_command", "detect_outline_command",
    "detect_background_command", "generate_preview_command", "process_and_save_command", "pack_sprites_command",
    "init_workspace_command", "load_workspace_command", "save_workspace_command", "get_source_state_command",
    "add_version_command", "backup_original_command", "batch_process_command", "batch_cancel_command",
    "batch_revert_command", "batch_has_manifest_command"};

TEST(DeepArguments, EveryCommandAnswersWithoutRecursingIntoThem) {
  const std::string arrays = testing::deep_arrays();
  const std::string objects = testing::deep_objects();

  testing::TempDir dir;
  NoEvents events;
  AppState state;
  auto store = open_database(dir / "quarvel.db");
  ASSERT_TRUE(store) << store.error().message;
  state.register_store(std::move(*store));
  state.register_batch_cancel_flag();
  state.events = &events;
  Dispatcher dispatcher(state);

  auto call = [&](const char* name, const std::string& args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    CommandRequest request;
    request.name = name;
    request.args = json_read::parse_json(args);
    request.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
    EXPECT_TRUE(dispatcher.invoke_handler(std::move(request))) << name;
    return answer.get();
  };

  for (const char* name : kCommands) {
    // The first argument that the command needs, from its answer to no arguments.
    const std::string missing = call(name, "{}").json;
    const auto key_start = missing.find("missing required key ");
    if (key_start == std::string::npos) {
      // It needs none: an unknown deep member changes nothing.
      EXPECT_EQ(call(name, R"({"zz":)" + objects + "}"), call(name, "{}")) << name;
      continue;
    }
    const std::string key = missing.substr(key_start + 21, missing.size() - key_start - 22);
    const Answer deep = call(name, "{\"" + key + "\":" + arrays + R"(,"zz":)" + objects + "}");
    EXPECT_FALSE(deep.ok) << name;
    EXPECT_TRUE(deep.json.starts_with("\"invalid args `" + key + "` for command `" + name + "`: invalid type: sequence"))
        << name << ": " << deep.json.substr(0, 200);
  }
}

}  // namespace
}  // namespace quarvel
