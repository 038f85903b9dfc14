// SPDX-License-Identifier: GPL-3.0-or-later
// quarvel-invoke: the developer's command host. Runs one command through the same
// dispatcher the application uses and prints its answer as one line of JSON.
//   quarvel-invoke [--data-dir DIR] COMMAND [ARGS_JSON | @FILE]
// Exit 0 on success, 1 on an error answer, 2 for an unknown command (or bad usage).
// Events go to standard error as {"event": NAME, "payload": PAYLOAD} lines.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "base/json_tree_source.h"
#include "base/json_write.h"
#include "commands/answers.h"
#include "commands/dispatcher.h"

namespace {

// Writes each emitted event to standard error as one JSON line; the mutex keeps lines from
// concurrent emits whole, and the flush makes each appear at once.
class StderrEvents : public quarvel::EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    // The event name is quoted as a JSON string, but payload_json goes in as given, so it must
    // already be JSON text.
    std::string line = "{\"event\":" + quarvel::json_string_text(event) + ",\"payload\":" + payload_json + "}\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

 private:
  std::mutex mutex_;
};

int usage() {
  std::fprintf(stderr, "usage: quarvel-invoke [--data-dir DIR] COMMAND [ARGS_JSON | @FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data_dir;
  int i = 1;
  // --data-dir is recognized only as the first argument and only with a value after it; a lone
  // --data-dir becomes the command name.
  if (i + 1 < argc && std::string(argv[i]) == "--data-dir") {
    data_dir = argv[i + 1];
    i += 2;
  }
  if (i >= argc) return usage();
  std::string command = argv[i++];
  std::string args_text = i < argc ? argv[i++] : "{}";
  if (i < argc) return usage();
  // @FILE replaces the argument with the file's bytes; a bare @ names an empty path, which cannot
  // be opened, and exits 2.
  if (!args_text.empty() && args_text[0] == '@') {
    std::ifstream in(args_text.substr(1), std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "quarvel-invoke: cannot read %s\n", args_text.c_str() + 1);
      return 2;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    args_text = ss.str();
  }
  // The size limit applies after any file is read, so @FILE contents are measured too.
  if (auto refused = quarvel::oversized_request(args_text.size())) {
    std::fprintf(stderr, "quarvel-invoke: %s\n", refused->c_str());
    return 2;
  }
  nlohmann::json args;
  try {
    args = quarvel::json_read::parse_json(args_text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quarvel-invoke: ARGS_JSON is not JSON: %s\n", e.what());
    return 2;
  }

  // Without --data-dir each run gets a new empty folder, so the database starts fresh.
  if (data_dir.empty()) {
    char pattern[] = "/tmp/quarvel-invoke-XXXXXX";
    if (!::mkdtemp(pattern)) {
      std::perror("quarvel-invoke: mkdtemp");
      return 2;
    }
    data_dir = pattern;
  }
  std::error_code ec;
  // A failure here is left for open_database to report.
  std::filesystem::create_directories(data_dir, ec);
  auto store = quarvel::open_database(std::filesystem::path(data_dir) / "quarvel.db");
  if (!store) {
    std::fprintf(stderr, "Failed to initialize database: %s\n", quarvel::app_error_debug(store.error()).c_str());
    return 2;
  }

  StderrEvents events;
  quarvel::AppState state;
  state.events = &events;
  state.paths = &quarvel::free_paths();  // a developer's host: its paths go anywhere
  state.register_store(std::move(*store));
  state.register_batch_cancel_flag();
  quarvel::Dispatcher dispatcher(state);

  // The answer arrives through respond, so the future lets main wait for it whether the handler
  // answers before or after invoke_handler returns.
  std::promise<quarvel::Answer> answered;
  auto answer = answered.get_future();
  quarvel::CommandRequest request;
  request.name = command;
  request.args = std::move(args);
  request.respond = [&answered](quarvel::Answer a) { answered.set_value(std::move(a)); };
  // A false return means no handler has this name; the not-found text is printed as a JSON string
  // and nothing waits on the future.
  if (!dispatcher.invoke_handler(std::move(request))) {
    std::cout << quarvel::json_string_text(quarvel::command_not_found_text(command)) << '\n';
    return 2;
  }
  quarvel::Answer result = answer.get();
  std::cout << quarvel::answer_value_json(result) << '\n';
  std::cout.flush();
  std::fflush(stderr);
  // _Exit skips destructors and atexit handlers, hence the explicit flushes; the exit code is 0 or
  // 1 by the answer's ok flag.
  std::_Exit(result.ok ? 0 : 1);
}
