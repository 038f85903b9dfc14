// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The setup callback: the application-data folder, the database, the shared state.
#include "commands/app_state.h"
#include "shell/gtk/shell_app.h"

namespace quarvel::app {

// Runs once on the main thread after the window "main" exists; every failure is fatal.
void setup_app(shell::ShellApp& shell, AppState& state);

}  // namespace quarvel::app
