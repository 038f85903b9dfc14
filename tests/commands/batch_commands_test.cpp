// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>

#include "commands/answers.h"
#include "commands/dispatcher.h"
#include "engine/image/image_io.h"
#include "workspace/batch_manifest.h"
#include "../workspace/batch_fixtures.h"

namespace quarvel {
namespace {

using namespace batch_fixtures;
namespace fs = std::filesystem;

}  // namespace
// Lets GoogleTest print an Answer in failure messages as "ok " or "error " followed by its JSON;
// it sits in quarvel itself, outside the anonymous namespace, so argument-dependent lookup finds
// it for Answer.
void PrintTo(const Answer& answer, std::ostream* os) { *os << (answer.ok ? "ok " : "error ") << answer.json; }
namespace {

// Records every emitted event as one "event payload" line, with a mutex so that lines() can take a
// copy while emit may run on another thread.
class RecordingSink : public EventSink {
 public:
  // Called after the line is recorded and outside the lock, so a hook that sends a command causing
  // further emits does not lock the non-recursive mutex_ twice.
  std::function<void(std::string_view, const std::string&)> hook;

  void emit(std::string_view event, std::string payload) override {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(event) + " " + payload);
    }
    if (hook) hook(event, payload);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// state is declared before dispatcher, so it is constructed first and the Dispatcher gets a
// reference to a live AppState; the sink and cancel flag are wired in before any test calls a
// command.
struct BatchCommands : ::testing::Test {
  RecordingSink sink;
  AppState state;
  Dispatcher dispatcher{state};

  BatchCommands() {
    state.events = &sink;
    state.register_batch_cancel_flag();
  }

  // Turns the handler's respond callback into a blocking result: the promise sits in a shared_ptr
  // so the copyable std::function can own it, and future.get() waits until respond runs, forever
  // if it never does.
  Answer call(const std::string& name, const nlohmann::json& args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    CommandRequest request;
    request.name = name;
    request.args = args;
    request.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
    EXPECT_TRUE(dispatcher.invoke_handler(std::move(request)));
    return future.get();
  }
};

// Error answers carry their message as a JSON string; get<std::string> throws if the JSON holds
// anything else.
std::string error_text(const Answer& answer) {
  EXPECT_FALSE(answer.ok);
  return nlohmann::json::parse(answer.json).get<std::string>();
}

// Every case has invalid arguments, so no run may start: the cancel flag stays as it was and no
// event is emitted. In the last case both mergeSettings and outlineSettings are bad, but only the
// mergeSettings error is expected.
TEST_F(BatchCommands, ARejectedRunChangesNothingNotEvenTheCancelFlag) {
  const std::string prefix = "invalid args `";
  const std::pair<const char*, std::string> cases[] = {
      {R"({"downscaleEnabled": true})",
       "paths` for command `batch_process_command`: command batch_process_command missing required key paths"},
      {R"({"paths": "a.png", "downscaleEnabled": true})",
       "paths` for command `batch_process_command`: invalid type: string \"a.png\", expected a sequence"},
      {R"({"paths": [], "workspacePath": 5, "downscaleEnabled": true})",
       "workspacePath` for command `batch_process_command`: invalid type: integer `5`, expected a string"},
      {R"({"paths": []})",
       "downscaleEnabled` for command `batch_process_command`: command batch_process_command missing required key "
       "downscaleEnabled"},
      {R"({"paths": [], "downscaleEnabled": 1})",
       "downscaleEnabled` for command `batch_process_command`: invalid type: integer `1`, expected a boolean"},
      {R"({"paths": [], "downscaleEnabled": false, "mergeSettings": {}, "outlineSettings": 3})",
       "mergeSettings` for command `batch_process_command`: missing field `threshold`"},
  };
  // A run that starts clears this flag, as the next test shows, so a flag still set afterwards
  // proves no run started.
  state.batch_cancel->store(true);
  for (const auto& [args, text] : cases) {
    EXPECT_EQ(error_text(call("batch_process_command", nlohmann::json::parse(args))), prefix + text) << args;
  }
  EXPECT_TRUE(state.batch_cancel->load());
  EXPECT_TRUE(sink.lines().empty());
  EXPECT_EQ(error_text(call("batch_revert_command", nlohmann::json::object())),
            "invalid args `workspacePath` for command `batch_revert_command`: command batch_revert_command missing "
            "required key workspacePath");
  EXPECT_EQ(
      error_text(call("batch_has_manifest_command", R"({"workspacePath": null})"_json)),
      "invalid args `workspacePath` for command `batch_has_manifest_command`: invalid type: null, expected a string");
}

TEST_F(BatchCommands, RunCancelRevertAndManifestQueriesWorkTogether) {
  TempDir dir;
  make_workspace(dir.path());
  const std::string ws = dir.str();
  std::vector<std::string> paths;
  std::vector<std::vector<std::uint8_t>> originals;
  // Each sprite is 8x8 art upscaled by 4 to 32x32; a downscale brings it back to width 8.
  for (int i = 0; i < 3; ++i) {
    paths.push_back(dir.str("sprite" + std::to_string(i) + ".png"));
    ASSERT_TRUE(save_image(upscale(native_art(8, 8, 20 + i), 4), paths.back()));
    originals.push_back(read_bytes(paths.back()));
  }
  EXPECT_EQ(call("batch_has_manifest_command", {{"workspacePath", ws}}).json, "false");

  // A cancel left over from before is cleared by the next run; a cancel sent by the
  // page after the first file stops the run before the second.
  state.batch_cancel->store(true);
  // Sends the cancel from inside the event for file 0 being done. The run therefore sees the flag
  // before file 1 and marks it cancelled, and file 2 gets no event at all.
  sink.hook = [&](std::string_view event, const std::string& payload) {
    if (event == "batch-progress" && payload.find(R"("index":0,)") != std::string::npos &&
        payload.find(R"("status":"done")") != std::string::npos) {
      EXPECT_EQ(call("batch_cancel_command", nlohmann::json::object()).json, "null");
    }
  };
  // backgroundSettings set to null is accepted, as the answer below shows.
  nlohmann::json args = {{"paths", paths},
                         {"workspacePath", ws},
                         {"downscaleEnabled", true},
                         {"alphaSettings", nlohmann::json::parse("[10, 200, 254]")},
                         {"backgroundSettings", nullptr}};
  Answer answer = call("batch_process_command", args);
  EXPECT_EQ(answer, ok_answer("null"));
  // The answer comes after the last event.
  const std::string p = "batch-progress {\"index\":";
  const std::string rest = ",\"total\":3,\"current_file\":";
  // Four lines in all: processing and done for index 0, cancelled for index 1, then batch-complete
  // with processed 1, failed 0 and cancelled true.
  EXPECT_EQ(sink.lines(), (std::vector<std::string>{
                              p + "0" + rest + json_string_text(paths[0]) + R"(,"status":"processing","error":null})",
                              p + "0" + rest + json_string_text(paths[0]) + R"(,"status":"done","error":null})",
                              p + "1" + rest + json_string_text(paths[1]) + R"(,"status":"cancelled","error":null})",
                              R"(batch-complete {"processed":1,"failed":0,"cancelled":true})",
                          }));
  auto downscaled = load_image(paths[0]);
  ASSERT_TRUE(downscaled);
  EXPECT_EQ(downscaled->width, 8u);
  // The cancelled file keeps its original bytes.
  EXPECT_EQ(read_bytes(paths[1]), originals[1]);

  EXPECT_EQ(call("batch_has_manifest_command", {{"workspacePath", ws}}).json, "true");
  // Only the one processed file is listed, so the revert restores exactly one.
  EXPECT_EQ(call("batch_revert_command", {{"workspacePath", ws}}),
            ok_answer(R"({"reverted":1,"failed":0,"errors":[]})"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_bytes(paths[i]), originals[i]) << i;
  EXPECT_EQ(call("batch_has_manifest_command", {{"workspacePath", ws}}).json, "false");
  // The revert removed the manifest, so a second revert has nothing to work on and fails.
  EXPECT_EQ(error_text(call("batch_revert_command", {{"workspacePath", ws}})),
            "Processing error: No batch manifest found. Nothing to revert.");
  // Anything at the manifest's path counts as a manifest.
  fs::create_directory(batch_manifest_path(ws));
  EXPECT_EQ(call("batch_has_manifest_command", {{"workspacePath", ws}}).json, "true");
}

// Without register_batch_cancel_flag, both the cancel and the process task commands return
// NoAnswer instead of an Answer.
TEST(BatchCommandsWithoutFlag, TheFlagCommandsStopWithoutAnAnswer) {
  AppState state;  // no cancel flag registered
  CommandRequest request;
  request.name = "batch_cancel_command";
  for (const char* name : {"batch_cancel_command", "batch_process_command"}) {
    // The args are set again on every pass because the command receives the request and may change
    // them.
    request.args = R"({"paths": [], "downscaleEnabled": false})"_json;
    // The command is looked up and called directly, without the Dispatcher.
    const TaskCommand* command = application_commands().find_task(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_TRUE(std::holds_alternative<NoAnswer>((*command)(request, state))) << name;
  }
}

}  // namespace
}  // namespace quarvel
