// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application's whole command table behind a dispatcher, with a store in a
// folder of its own and the events of every run recorded, for tests that call
// any command by name and wait for its answer.
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/dispatcher.h"
#include "../workspace/batch_fixtures.h"

namespace quarvel::testing {

class CommandHost : public EventSink {
 public:
  CommandHost() {
    auto store = open_database(data_.path() / "quarvel.db");
    if (store) state_.register_store(std::move(*store));
    state_.register_batch_cancel_flag();
    state_.events = this;
  }

  // The policy the commands' paths are held to (free until set).
  void hold_paths_to(const PathPolicy& policy) { state_.paths = &policy; }

  // Takes the arguments by value and moves them on: a copy of a deeply nested value
  // would recurse as deep as it nests.
  Answer call(const std::string& name, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    CommandRequest request;
    request.name = name;
    request.args = std::move(args);
    request.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
    Dispatcher(state_).invoke_handler(std::move(request));
    return answer.get();
  }

  // The answer's error text, or "ok: " and its JSON.
  std::string outcome(const std::string& name, nlohmann::json args) {
    Answer answer = call(name, std::move(args));
    return answer.ok ? "ok: " + answer.json : nlohmann::json::parse(answer.json).get<std::string>();
  }

  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(event) + " " + payload);
  }
  std::vector<std::string> take_events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  batch_fixtures::TempDir data_;
  AppState state_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace quarvel::testing
