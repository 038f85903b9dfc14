// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Commands that exist only in a test build, for measuring the bridge: an answer
// of N bytes, and N events emitted from a worker before the answer; and the answer
// the file choosers give in place of the user.
#include "commands/app_state.h"
#include "shell/gtk/shell_app.h"

namespace quarvel::app {

// True when the request was one of them (then it is answered).
bool handle_test_command(CommandRequest& request, AppState& state, shell::ShellApp& shell);

}  // namespace quarvel::app
