// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "commands/args.h"
#include "commands/settings_readers.h"

namespace quarvel {
namespace {

// A small table that exercises every argument type and every way a task ends.
CommandTable test_table() {
  // Task handlers return a TaskStep: either a Body that runs on the pool, or an immediate answer
  // such as ok_answer. Store handlers return their Answer directly.
  CommandTable t;
  t.add_task("read_args_command", [](const CommandRequest& r, AppState&) -> TaskStep {
    // Each QV_ARG returns at its first failure, so this reading order decides which bad argument
    // is reported when several are bad.
    QV_ARG(path, required_arg<std::string>(r, "inputPath"));
    QV_ARG(width, required_arg<std::uint32_t>(r, "targetWidth"));
    QV_ARG(trim, required_arg<bool>(r, "autoTrim"));
    QV_ARG(id, optional_arg<std::int64_t>(r, "id"));
    QV_ARG(merge, optional_arg<MergeSettings>(r, "mergeSettings"));
    QV_ARG(paths, optional_arg<std::vector<std::string>>(r, "paths"));
    // The body captures the read values by copy, so it needs nothing from the request once it
    // runs.
    return Body([=]() -> Result<std::string> {
      // OrderedJson keeps keys in insertion order, which the expected texts below depend on.
      OrderedJson j = OrderedJson::object();
      j["path"] = path;
      j["width"] = width;
      j["trim"] = trim;
      j["id"] = id ? OrderedJson(*id) : OrderedJson(nullptr);
      // Threshold goes through json_f32, and the expected text shows 0.85 coming out as written.
      j["threshold"] = merge ? json_f32(merge->threshold) : OrderedJson(nullptr);
      j["paths"] = paths ? OrderedJson(*paths) : OrderedJson(nullptr);
      return to_compact_json(j);
    });
  });
  t.add_task("throwing_command", [](const CommandRequest&, AppState&) -> TaskStep {
    return Body([]() -> Result<std::string> { throw std::runtime_error("index out of \"range\""); });
  });
  // This one throws while its arguments are being read, before any Body exists.
  t.add_task("throwing_reader_command",
             [](const CommandRequest&, AppState&) -> TaskStep { throw std::length_error("arguments too large"); });
  t.add_task("throwing_nothing_command", [](const CommandRequest&, AppState&) -> TaskStep {
    // This one throws a value that is not a std::exception.
    return Body([]() -> Result<std::string> { throw 42; });
  });
  t.add_task("failing_command", [](const CommandRequest&, AppState&) -> TaskStep {
    return Body([]() -> Result<std::string> { return fail(AppError::processing("Failed to load x.png: gone")); });
  });
  t.add_task("no_worker_command", [](const CommandRequest&, AppState&) -> TaskStep { return ok_answer("true"); });
  t.add_store("store_command", [](const CommandRequest& r, AppState&) -> Answer {
    QV_ARG(key, required_arg<std::string>(r, "key"));
    return ok_answer(json_string_text(key));
  });
  return t;
}

// Handled is false when the dispatcher declines the name. Answer is empty then, or when no answer
// came within 30 seconds.
struct Call {
  bool handled;
  std::optional<Answer> answer;
};

Call call(const CommandTable& table, const std::string& name, const std::string& args, bool bytes = false) {
  // A single static AppState is shared by every call in this file; the test handlers ignore it.
  static AppState state;
  Dispatcher dispatcher(state, table);
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  CommandRequest request;
  request.name = name;
  request.args = nlohmann::json::parse(args);
  // A bytes payload carries no JSON keys, so any keyed read fails with the error tested below.
  request.bytes_payload = bytes;
  request.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
  // A declined request is never answered, so the helper returns at once instead of waiting on the
  // future.
  bool handled = dispatcher.invoke_handler(std::move(request));
  if (!handled) return {false, std::nullopt};
  // A request left unanswered fails its test instead of holding up the suite.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return {true, std::nullopt};
  return {true, future.get()};
}

// An error answer's JSON is a string, which is parsed here to plain text.
std::string error_text(const Answer& a) {
  EXPECT_FALSE(a.ok);
  return nlohmann::json::parse(a.json).get<std::string>();
}

TEST(Dispatcher, UnknownNamesAreDeclinedExactly) {
  auto table = test_table();
  // Names must match exactly: case, a trailing space, a prefix and the empty name are all
  // declined.
  for (const char* name : {"Read_args_command", "read_args_command ", "read_args", "", "store_Command"}) {
    EXPECT_FALSE(call(table, name, "{}").handled) << name;
  }
  EXPECT_EQ(command_not_found_text("get_project"), "Command get_project not found");
}

TEST(Dispatcher, ReadsArgumentsAndRunsTheBodyOnTheBlockingPool) {
  auto table = test_table();
  // 4294967295 is the u32 maximum and is accepted. mergeSettings as the array [0.85] is read by
  // position as its threshold, and the unrelated key is ignored.
  auto c = call(table, "read_args_command",
                R"({"inputPath": "C:\\a.png", "targetWidth": 4294967295, "autoTrim": false, "id": -7,
                    "mergeSettings": [0.85], "paths": ["a", "b"], "unrelated": {"x": 1}})");
  ASSERT_TRUE(c.handled);
  ASSERT_TRUE(c.answer->ok) << c.answer->json;
  EXPECT_EQ(c.answer->json,
            R"({"path":"C:\\a.png","width":4294967295,"trim":false,"id":-7,"threshold":0.85,"paths":["a","b"]})");
  // Optional arguments: null and a missing key are both absent.
  c = call(table, "read_args_command",
           R"({"inputPath": "", "targetWidth": 0, "autoTrim": true, "mergeSettings": null})");
  EXPECT_EQ(c.answer->json, R"({"path":"","width":0,"trim":true,"id":null,"threshold":null,"paths":null})");
}

TEST(Dispatcher, RejectsTheFirstBadArgumentInReadingOrder) {
  auto table = test_table();
  struct Case {
    const char* args;
    const char* text;
  };
  const char* base = "invalid args `{}` for command `read_args_command`: ";
  auto expect = [&](std::string key, std::string cause) {
    std::string t = base;
    t.replace(t.find("{}"), 2, key);
    return t + cause;
  };
  // Every case fails on the first key in reading order. With targetWidth −1 and autoTrim "true",
  // only targetWidth is reported. 4294967296 is 2^32, one over u32; 9223372036854775808 is 2^63,
  // one over i64; 64.0 is refused as a float even though it is whole. A top-level array counts as
  // having no keys.
  const std::pair<const char*, std::string> cases[] = {
      {R"({})", expect("inputPath", "command read_args_command missing required key inputPath")},
      {R"({"inputPath": null})", expect("inputPath", "invalid type: null, expected a string")},
      {R"({"inputPath": 5})", expect("inputPath", "invalid type: integer `5`, expected a string")},
      {R"({"inputPath": "a", "targetWidth": -1, "autoTrim": "true"})",
       expect("targetWidth", "invalid value: integer `-1`, expected u32")},
      {R"({"inputPath": "a", "targetWidth": 4294967296, "autoTrim": true})",
       expect("targetWidth", "invalid value: integer `4294967296`, expected u32")},
      {R"({"inputPath": "a", "targetWidth": 64.0, "autoTrim": true})",
       expect("targetWidth", "invalid type: floating point `64.0`, expected u32")},
      {R"({"inputPath": "a", "targetWidth": 64, "autoTrim": "true"})",
       expect("autoTrim", "invalid type: string \"true\", expected a boolean")},
      {R"({"inputPath": "a", "targetWidth": 64, "autoTrim": true, "id": 3.0})",
       expect("id", "invalid type: floating point `3.0`, expected i64")},
      {R"({"inputPath": "a", "targetWidth": 64, "autoTrim": true, "id": 9223372036854775808})",
       expect("id", "invalid value: integer `9223372036854775808`, expected i64")},
      {R"({"inputPath": "a", "targetWidth": 64, "autoTrim": true, "mergeSettings": {}})",
       expect("mergeSettings", "missing field `threshold`")},
      {R"({"inputPath": "a", "targetWidth": 64, "autoTrim": true, "paths": ["a", 1]})",
       expect("paths", "invalid type: integer `1`, expected a string")},
      {R"([1, 2])", expect("inputPath", "command read_args_command missing required key inputPath")},
  };
  for (const auto& [args, text] : cases) {
    auto c = call(table, "read_args_command", args);
    ASSERT_TRUE(c.handled);
    EXPECT_EQ(error_text(*c.answer), text) << args;
  }
  auto c = call(table, "read_args_command", "{}", /*bytes=*/true);
  EXPECT_EQ(
      error_text(*c.answer),
      expect("inputPath",
             "command read_args_command expected a value for key inputPath but the IPC call used a bytes payload"));
}

TEST(Dispatcher, AFailedBodyAnswersWithTheErrorText) {
  auto table = test_table();
  EXPECT_EQ(error_text(*call(table, "failing_command", "{}").answer), "Processing error: Failed to load x.png: gone");
  auto thrown = error_text(*call(table, "throwing_command", "{}").answer);
  // Between "task " and " panicked" the text carries a task identifier, so only the prefix and
  // suffix are checked. The message's quotes are escaped again in the text.
  EXPECT_TRUE(thrown.starts_with("Processing error: Task join error: task ")) << thrown;
  EXPECT_TRUE(thrown.ends_with(" panicked with message \"index out of \\\"range\\\"\"")) << thrown;
  // A command that throws while reading its arguments is answered too.
  EXPECT_EQ(error_text(call(table, "throwing_reader_command", "{}").answer.value()),
            "Processing error: Task join error: arguments too large");
  // A throw that is not a std::exception ends at " panicked", with no message.
  auto bare = error_text(*call(table, "throwing_nothing_command", "{}").answer);
  EXPECT_TRUE(bare.starts_with("Processing error: Task join error: task ")) << bare;
  EXPECT_TRUE(bare.ends_with(" panicked")) << bare;
}

TEST(Dispatcher, StoreAndNoWorkerCommandsAnswer) {
  auto table = test_table();
  // The immediate answer's text is passed through as given; the store answer is the key as a JSON
  // string.
  EXPECT_EQ(call(table, "no_worker_command", "{}").answer->json, "true");
  EXPECT_EQ(call(table, "store_command", R"({"key": "outline_color"})").answer->json, "\"outline_color\"");
  EXPECT_EQ(error_text(*call(table, "store_command", "{}").answer),
            "invalid args `key` for command `store_command`: command store_command missing required key key");
}

TEST(Dispatcher, ManyTasksRunAtOnce) {
  CommandTable t;
  auto gate = std::make_shared<std::promise<void>>();
  // Each body gets its own copy of the shared_future; a plain future is move-only and could not be
  // copied into sixteen lambdas.
  std::shared_future<void> open = gate->get_future().share();
  t.add_task("wait_command", [open](const CommandRequest&, AppState&) -> TaskStep {
    return Body([open]() -> Result<std::string> {
      open.wait();
      return null_json();
    });
  });
  AppState state;
  Dispatcher dispatcher(state, t);
  std::vector<std::future<Answer>> answers;
  // The requests carry no args at all. invoke_handler must return without waiting for its body, or
  // the loop would never reach set_value and every body would wait forever.
  for (int i = 0; i < 16; ++i) {
    auto p = std::make_shared<std::promise<Answer>>();
    answers.push_back(p->get_future());
    CommandRequest r;
    r.name = "wait_command";
    r.respond = [p](Answer a) { p->set_value(std::move(a)); };
    dispatcher.invoke_handler(std::move(r));
  }
  gate->set_value();  // all sixteen bodies are blocked at once until now
  // get blocks until each body has been released and answered, so all sixteen must finish.
  for (auto& a : answers) EXPECT_EQ(a.get().json, "null");
}

}  // namespace
}  // namespace quarvel
