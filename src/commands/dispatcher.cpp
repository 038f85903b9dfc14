// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/dispatcher.h"

#include <fmt/format.h>

#include <memory>

#include "commands/answers.h"
#include "commands/task_runtime.h"

namespace quarvel {

namespace {

// Runs one task command on a runtime worker: read the arguments, then answer at
// once or hand the body to the blocking pool and answer when it ends. The request
// keeps its responder until the body takes it, so a reading that throws can still
// be answered by the caller.
void run_task(const TaskCommand& command, AppState& state, CommandRequest& request) {
  TaskStep step = command(request, state);
  if (auto* answer = std::get_if<Answer>(&step)) {
    request.respond(std::move(*answer));
    return;
  }
  if (std::holds_alternative<NoAnswer>(step)) return;
  auto body = std::get<Body>(std::move(step));
  auto result = std::make_shared<Result<BodyValue>>(fail(AppError::processing("")));
  auto respond = std::make_shared<Responder>(std::move(request.respond));
  auto spawned = task_runtime().spawn_blocking([body = std::move(body), result] { *result = body(); },
                                               [result, respond](const JobFailure* failure) {
                                                 if (failure)
                                                   (*respond)(error_answer(AppError::processing("Task join error: " + failure->description)));
                                                 else
                                                   (*respond)(answer_of(std::move(*result)));
                                               });
  if (!spawned) (*respond)(error_answer(spawned.error()));
}

}  // namespace

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

Dispatcher::Dispatcher(AppState& state, const CommandTable& table) : state_(state), table_(table) {}

bool Dispatcher::invoke_handler(CommandRequest request) {
  if (const StoreCommand* store = table_.find_store(request.name)) {
    Answer answer;
    try {
      answer = (*store)(request, state_);
    } catch (const std::exception& e) {
      // Memory exhausted while reading or writing: answer rather than take the window down.
      answer = error_answer(AppError::database(e.what()));
    }
    request.respond(std::move(answer));
    return true;
  }
  if (const TaskCommand* task = table_.find_task(request.name)) {
    AppState* state = &state_;
    auto shared = std::make_shared<CommandRequest>(std::move(request));
    auto spawned = task_runtime().spawn([task, state, shared] {
      CommandRequest& request = *shared;
      try {
        run_task(*task, *state, request);
      } catch (const std::exception& e) {
        // Reading arguments failed outside any body (memory exhausted): still answer once.
        if (request.respond) request.respond(error_answer(AppError::processing(std::string("Task join error: ") + e.what())));
      }
    });
    // No worker could take it: the job is gone, and the request is answered here.
    if (!spawned) shared->respond(error_answer(spawned.error()));
    return true;
  }
  return false;
}

void CommandTable::add_task(std::string name, TaskCommand command) { tasks_.insert_or_assign(std::move(name), std::move(command)); }

void CommandTable::add_store(std::string name, StoreCommand command) {
  stores_.insert_or_assign(std::move(name), std::move(command));
}

const TaskCommand* CommandTable::find_task(const std::string& name) const {
  auto it = tasks_.find(name);
  return it == tasks_.end() ? nullptr : &it->second;
}

const StoreCommand* CommandTable::find_store(const std::string& name) const {
  auto it = stores_.find(name);
  return it == stores_.end() ? nullptr : &it->second;
}

const CommandTable& application_commands() {
  static const CommandTable table = [] {
    CommandTable t;
    register_packer_commands(t);
    register_scale_commands(t);
    register_image_commands(t);
    register_batch_commands(t);
    register_workspace_commands(t);
    register_store_commands(t);
    return t;
  }();
  return table;
}

}  // namespace quarvel
