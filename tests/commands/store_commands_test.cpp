// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "store/project_store.h"
#include "../temp_dir.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

// Tests the project-store commands through the Dispatcher against a fresh database file in a
// temporary directory, so each test starts with no projects. `SetUp` registers the commands, opens
// quarvel.db and hands the store to `state_`. `call` runs one request with a callback that writes
// into a local optional captured by reference. It renders a failure as "error: " followed by the
// unwrapped message. The tests cover project and settings round trips, rejection naming the first
// bad key, refusal of a bytes payload, argument reading before the store's outer lock is taken,
// and a missing store reported before any argument.
class StoreCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_store_commands(table_);
    // If opening fails, the store's error message is printed and SetUp stops.
    auto store = open_database(dir_ / "quarvel.db");
    ASSERT_TRUE(store) << store.error().message;
    // The store is moved into `state_`, where the commands reach it and the lock test later takes
    // its `outer` mutex.
    state_.register_store(std::move(*store));
  }

  // The answer to one request: its JSON text, marked "error: " when it failed.
  std::string call(const std::string& name, const std::string& args = "{}") {
    std::optional<Answer> answer;
    CommandRequest request;
    request.name = name;
    request.args = nlohmann::json::parse(args);
    // The callback writes into this frame's `answer`, relying on the reply arriving during
    // `invoke_handler`.
    request.respond = [&](Answer a) { answer = std::move(a); };
    EXPECT_TRUE(Dispatcher(state_, table_).invoke_handler(std::move(request)));
    EXPECT_TRUE(answer) << "a store command answers before the dispatcher returns";
    if (!answer) return "";
    // A failed Answer holds a JSON string, which is unwrapped so the expected texts can be written
    // plainly.
    return answer->ok ? answer->json : "error: " + nlohmann::json::parse(answer->json).get<std::string>();
  }

  CommandTable table_;
  AppState state_;
  testing::TempDir temp_;
  fs::path dir_ = temp_.path();
};

TEST_F(StoreCommandsTest, ProjectsRoundTrip) {
  EXPECT_EQ(call("get_projects"), "[]");
  // Ids start at 1 and rise by one. The answer always lists id, name, then path, whatever order
  // the arguments came in, and unknown keys such as `extra` are dropped.
  EXPECT_EQ(call("add_project", R"({"name":"Sprites","path":"/p/one"})"),
            R"({"id":1,"name":"Sprites","path":"/p/one"})");
  EXPECT_EQ(call("add_project", R"({"path":"/p/two","name":"Sprites","extra":true})"),
            R"({"id":2,"name":"Sprites","path":"/p/two"})");
  // Paths are unique, so reusing /p/one fails with the database's constraint text behind a
  // "Database error: " prefix.
  EXPECT_EQ(call("add_project", R"({"name":"Again","path":"/p/one"})"),
            "error: Database error: UNIQUE constraint failed: projects.path");

  EXPECT_EQ(call("set_current_project_id", R"({"id":1})"), "null");
  // Unrelated arguments are ignored by commands that read none.
  EXPECT_EQ(call("get_current_project_id", R"({"id":"x"})"), "1");

  EXPECT_EQ(call("remove_project", R"({"id":2})"), "null");
  // Removing an id that matches no row, here the i64 minimum, still answers null.
  EXPECT_EQ(call("remove_project", R"({"id":-9223372036854775808})"), "null");
  EXPECT_EQ(call("get_projects", R"({"anything":[1,2]})"), R"([{"id":1,"name":"Sprites","path":"/p/one"}])");
}

TEST_F(StoreCommandsTest, CurrentProjectIsClearedByNullOrMissingId) {
  for (const char* clear : {R"({"id":null})", "{}"}) {
    // A negative id is stored as given; the current project id is not checked against any project
    // row.
    ASSERT_EQ(call("set_current_project_id", R"({"id":-3})"), "null");
    EXPECT_EQ(call("get_current_project_id"), "-3");
    EXPECT_EQ(call("set_current_project_id", clear), "null");
    EXPECT_EQ(call("get_current_project_id"), "null") << clear;
  }
}

TEST_F(StoreCommandsTest, SettingsRoundTrip) {
  call("add_project", R"({"name":"p","path":"/p"})");
  // A new project's settings hold three null folders and three default output names, in this key
  // order.
  EXPECT_EQ(call("get_project_settings", R"({"projectId":1})"),
            R"({"downscale_folder":null,"process_folder":null,"pack_folder":null,)"
            R"("downscale_output_folder":"downscaled","process_output_folder":"processed",)"
            R"("pack_output_filename":"spritesheet.png"})");
  // Backslashes and quotes in a value survive the round trip, and an empty string stays empty
  // instead of reverting to its default.
  EXPECT_EQ(call("set_project_setting", R"({"projectId":1,"key":"pack_folder","value":"C:\\art \"x\""})"), "null");
  EXPECT_EQ(call("set_project_setting", R"({"projectId":1,"key":"process_output_folder","value":""})"), "null");
  EXPECT_EQ(call("get_project_settings", R"({"projectId":1})"),
            R"({"downscale_folder":null,"process_folder":null,"pack_folder":"C:\\art \"x\"",)"
            R"("downscale_output_folder":"downscaled","process_output_folder":"",)"
            R"("pack_output_filename":"spritesheet.png"})");
  EXPECT_EQ(call("get_project_setting", R"({"projectId":1,"key":"pack_folder"})"), R"("C:\\art \"x\"")");
  // An unknown key answers null rather than an error.
  EXPECT_EQ(call("get_project_setting", R"({"projectId":1,"key":"nothing"})"), "null");
  // Project 7 does not exist, so the foreign key on project settings refuses the write.
  EXPECT_EQ(call("set_project_setting", R"({"projectId":7,"key":"pack_folder","value":"/x"})"),
            "error: Database error: FOREIGN KEY constraint failed");

  EXPECT_EQ(call("get_app_setting", R"({"key":"outline_color"})"), "null");
  EXPECT_EQ(call("set_app_setting", R"({"key":"outline_color","value":"#ff0000"})"), "null");
  EXPECT_EQ(call("get_app_setting", R"({"key":"outline_color"})"), R"("#ff0000")");
}

TEST_F(StoreCommandsTest, BadArgumentsAreRejectedNamingTheFirstKey) {
  struct Case {
    const char* command;
    const char* args;
    const char* rejection;  // the expected text, or its start when it ends in ": "
  };
  // Rejections name the first key read; `add_project` reads `name` before `path`, so with both
  // wrong only `name` is reported. 3.0, 1e0 and "3" are not integer ids, and 9223372036854775808
  // is one past the i64 maximum. `remove_project` refuses a null id, although
  // `set_current_project_id` accepts one.
  const Case cases[] = {
      {"add_project", "{}",
       "invalid args `name` for command `add_project`: command add_project missing required key name"},
      {"add_project", R"({"name":1,"path":2})", "invalid args `name` for command `add_project`: "},
      {"add_project", R"({"name":"n"})",
       "invalid args `path` for command `add_project`: command add_project missing required key path"},
      {"remove_project", "{}",
       "invalid args `id` for command `remove_project`: command remove_project missing required key id"},
      {"remove_project", R"({"id":3.0})", "invalid args `id` for command `remove_project`: "},
      {"remove_project", R"({"id":"3"})", "invalid args `id` for command `remove_project`: "},
      {"remove_project", R"({"id":null})", "invalid args `id` for command `remove_project`: "},
      {"remove_project", R"({"id":9223372036854775808})", "invalid args `id` for command `remove_project`: "},
      {"set_current_project_id", R"({"id":1e0})", "invalid args `id` for command `set_current_project_id`: "},
      {"get_project_settings", R"({"project_id":1})",
       "invalid args `projectId` for command `get_project_settings`: command get_project_settings missing required key "
       "projectId"},
      {"get_project_setting", R"({"projectId":true,"key":5})",
       "invalid args `projectId` for command `get_project_setting`: "},
      {"set_project_setting", R"({"projectId":1,"key":"k","value":null})",
       "invalid args `value` for command `set_project_setting`: "},
      {"set_app_setting", R"({"key":"k","value":["v"]})", "invalid args `value` for command `set_app_setting`: "},
      {"get_app_setting", "[]",
       "invalid args `key` for command `get_app_setting`: command get_app_setting missing required key key"},
  };
  for (const auto& c : cases) {
    std::string answer = call(c.command, c.args);
    std::string expected = std::string("error: ") + c.rejection;
    // Entries ending in ": " pin only the fixed prefix, because the detail after it is not fixed
    // here; such answers must still have text after the prefix.
    if (expected.ends_with(": ")) {
      EXPECT_TRUE(answer.starts_with(expected) && answer.size() > expected.size())
          << c.command << " " << c.args << " -> " << answer;
    } else {
      EXPECT_EQ(answer, expected) << c.command << " " << c.args;
    }
  }
  // None of the rejected `add_project` calls left a row behind.
  EXPECT_EQ(call("get_projects"), "[]") << "nothing was written";
}

TEST_F(StoreCommandsTest, BytesPayloadIsRejected) {
  std::optional<Answer> answer;
  CommandRequest request;
  request.name = "get_app_setting";
  // With `bytes_payload` set and no JSON args, reading `key` fails with its own message about the
  // bytes payload.
  request.bytes_payload = true;
  request.respond = [&](Answer a) { answer = std::move(a); };
  ASSERT_TRUE(Dispatcher(state_, table_).invoke_handler(std::move(request)));
  ASSERT_TRUE(answer);
  EXPECT_EQ(nlohmann::json::parse(answer->json).get<std::string>(),
            "invalid args `key` for command `get_app_setting`: command get_app_setting expected a value for key key "
            "but the IPC call used a bytes payload");
}

TEST_F(StoreCommandsTest, RejectedArgumentsNeverWaitForTheOuterLock) {
  // The test thread holds the store's outer lock while other threads send requests.
  std::unique_lock held(state_.store->outer);
  auto rejection = std::async(std::launch::async, [&] { return call("add_project", "{}"); });
  // Reading arguments comes before the lock, so this answers while the lock is held.
  ASSERT_EQ(rejection.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(rejection.get().starts_with("error: invalid args `name`"));

  // `get_projects` needs the lock, so it is started before the unlock and can finish only after
  // it.
  auto accepted = std::async(std::launch::async, [&] { return call("get_projects"); });
  held.unlock();
  EXPECT_EQ(accepted.get(), "[]");
}

TEST_F(StoreCommandsTest, UnregisteredStoreIsReportedBeforeArguments) {
  // With no store registered, the store check runs before argument reading. Even `add_project`
  // with no arguments therefore reports the missing state, naming the field `db`.
  state_.store.reset();
  EXPECT_EQ(call("get_projects"), "error: state not managed for field `db` on command `get_projects`");
  EXPECT_EQ(call("add_project", "{}"), "error: state not managed for field `db` on command `add_project`");
}

}  // namespace
}  // namespace quarvel
