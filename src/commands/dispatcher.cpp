// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/dispatcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "base/json_args.h"
#include "base/path_text.h"
#include "commands/answers.h"
#include "commands/task_runtime.h"

namespace quarvel {

namespace {

// A workspace's relative path names something inside it by its text alone: not
// empty, not absolute, and without a `..` component.
bool relative_inside(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string joined_path(std::string_view folder, std::string_view relative) {
  std::string path(folder);
  if (!path.ends_with('/')) path.push_back('/');
  return path.append(relative);
}

// The refusal of the first path argument that the policy does not allow; a value
// that is no text (or list of texts) is left to the command's own reader.
std::optional<Answer> refused_path(const PathArgs& paths, const CommandRequest& request, const PathPolicy& policy) {
  const nlohmann::json* workspace = nullptr;
  for (const PathArg& arg : paths)
    if (arg.use == PathUse::Folder) workspace = json_read::find_arg(request.args, arg.key);
  for (const PathArg& arg : paths) {
    const nlohmann::json* value = json_read::find_arg(request.args, arg.key);
    if (!value) continue;
    if (!arg.unless_given.empty())
      if (const nlohmann::json* given = json_read::find_arg(request.args, arg.unless_given); given && !given->is_null())
        continue;
    auto refusal = [&](const std::string& text) -> std::optional<Answer> {
      if (arg.use != PathUse::InWorkspace) {
        if (policy.allows(text, arg.use)) return std::nullopt;
        return shell_error_answer(forbidden_path_text(text));
      }
      if (!workspace || !workspace->is_string()) return std::nullopt;
      const std::string& folder = workspace->get_ref<const std::string&>();
      const std::string path = joined_path(folder, text);
      if (relative_inside(text) && policy.allows_in_workspace(path, folder)) return std::nullopt;
      return shell_error_answer(forbidden_path_text(path));
    };
    if (value->is_string()) {
      if (auto refused = refusal(value->get_ref<const std::string&>())) return refused;
    } else if (value->is_array()) {
      for (const nlohmann::json& element : *value)
        if (element.is_string())
          if (auto refused = refusal(element.get_ref<const std::string&>())) return refused;
    }
  }
  return std::nullopt;
}

// Runs one task command on a runtime worker: read the arguments, then answer at
// once or hand the body to the blocking pool and answer when it ends. The request
// keeps its responder until the body takes it, so a reading that throws can still
// be answered by the caller.
void run_task(const TaskCommand& command, const PathArgs& paths, AppState& state, CommandRequest& request) {
  if (auto refused = refused_path(paths, request, *state.paths)) {
    request.respond(std::move(*refused));
    return;
  }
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
                                                   (*respond)(error_answer(AppError::processing("Task join error: " +
                                                                                                failure->description)));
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
      auto refused = refused_path(table_.path_args(request.name), request, *state_.paths);
      answer = refused ? std::move(*refused) : (*store)(request, state_);
    } catch (const std::exception& e) {
      // Memory exhausted while reading or writing: answer rather than take the window down.
      answer = error_answer(AppError::database(e.what()));
    }
    request.respond(std::move(answer));
    return true;
  }
  if (const TaskCommand* task = table_.find_task(request.name)) {
    AppState* state = &state_;
    const PathArgs* paths = &table_.path_args(request.name);
    auto shared = std::make_shared<CommandRequest>(std::move(request));
    auto spawned = task_runtime().spawn([task, paths, state, shared] {
      CommandRequest& request = *shared;
      try {
        run_task(*task, *paths, *state, request);
      } catch (const std::exception& e) {
        // Reading arguments failed outside any body (memory exhausted): still answer once.
        if (request.respond)
          request.respond(error_answer(AppError::processing(std::string("Task join error: ") + e.what())));
      }
    });
    // No worker could take it: the job is gone, and the request is answered here.
    if (!spawned) shared->respond(error_answer(spawned.error()));
    return true;
  }
  return false;
}

void CommandTable::add_task(std::string name, TaskCommand command, PathArgs paths) {
  paths_.insert_or_assign(name, std::move(paths));
  tasks_.insert_or_assign(std::move(name), std::move(command));
}

void CommandTable::add_store(std::string name, StoreCommand command, PathArgs paths) {
  paths_.insert_or_assign(name, std::move(paths));
  stores_.insert_or_assign(std::move(name), std::move(command));
}

const PathArgs& CommandTable::path_args(const std::string& name) const {
  static const PathArgs none;
  auto it = paths_.find(name);
  return it == paths_.end() ? none : it->second;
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
