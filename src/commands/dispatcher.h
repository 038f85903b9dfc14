// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command dispatcher: matches a request's name against the command table and
// either answers it at once (store commands, on the calling thread) or starts it as
// a detached task whose body runs on the blocking pool.
#include "commands/app_state.h"
#include "base/command_request.h"
#include "commands/command_table.h"

namespace quarvel {

class Dispatcher {
 public:
  explicit Dispatcher(AppState& state, const CommandTable& table = application_commands());

  // Called on the main thread. True when the name is one of the table's commands:
  // answered now or by its task later. False for any other name, with the request
  // released unanswered; the shell then answers "Command {} not found".
  bool invoke_handler(CommandRequest request);

 private:
  AppState& state_;
  const CommandTable& table_;
};

// The shell's text for a name that no command or plugin has.
std::string command_not_found_text(std::string_view name);

}  // namespace quarvel
