// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command table: each of the application's named commands with its kind and
// the code that reads its arguments and runs it.
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "base/app_error.h"
#include "base/command_request.h"
#include "base/path_policy.h"
#include "commands/app_state.h"

namespace quarvel {

// A body's value: the JSON text of the answer, or the bytes of a byte answer (a
// preview's PNG), which travel to the page as bytes.
using BodyValue = std::variant<std::string, std::vector<std::uint8_t>>;
// A body run on a worker of the blocking pool: its value, or its error.
using Body = std::function<Result<BodyValue>()>;
// A task that must stop without answering (a batch command whose flag was never registered).
struct NoAnswer {};
// What a task command decides on its runtime worker after reading its arguments:
// answer now (a rejected argument, or a command that needs no worker), run a body, or stop.
using TaskStep = std::variant<Answer, Body, NoAnswer>;

using TaskCommand = std::function<TaskStep(const CommandRequest&, AppState&)>;
// Runs on the main thread inside the dispatcher and answers at once.
using StoreCommand = std::function<Answer(const CommandRequest&, AppState&)>;

// One path argument of a command: its key and how the command uses the path (a
// text, or each text of a list); the dispatcher holds it to the host's PathPolicy
// before the command reads its arguments. Where the request gives the argument
// `unless_given` (present and not null), the command does not open the path, and
// it is not held to the policy.
struct PathArg {
  std::string key;
  PathUse use;
  std::string unless_given = {};
  bool operator==(const PathArg&) const = default;
};
using PathArgs = std::vector<PathArg>;

class CommandTable {
 public:
  void add_task(std::string name, TaskCommand command, PathArgs paths = {});
  void add_store(std::string name, StoreCommand command, PathArgs paths = {});
  const TaskCommand* find_task(const std::string& name) const;
  const StoreCommand* find_store(const std::string& name) const;
  // The command's path arguments, in reading order (none for an unknown name).
  const PathArgs& path_args(const std::string& name) const;
  std::size_t size() const { return tasks_.size() + stores_.size(); }

 private:
  std::map<std::string, TaskCommand, std::less<>> tasks_;
  std::map<std::string, StoreCommand, std::less<>> stores_;
  std::map<std::string, PathArgs, std::less<>> paths_;
};

// Each group of commands registers itself; the table of the application is all of them.
void register_store_commands(CommandTable& table);      // the ten project and setting commands
void register_scale_commands(CommandTable& table);      // detect scale, downscale image, downscale preview
void register_image_commands(CommandTable& table);      // clean-up steps, detectors, preview and save pipelines
void register_packer_commands(CommandTable& table);     // pack sprites
void register_workspace_commands(CommandTable& table);  // the six workspace commands
void register_batch_commands(CommandTable& table);      // batch process, cancel, revert, has manifest

// The full table of the application, built once.
const CommandTable& application_commands();

}  // namespace quarvel
