// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The setup callback: the application-data folder, the database, the shared state.
#include <filesystem>

#include "commands/app_state.h"
#include "shell/gtk/shell_app.h"

namespace quarvel::app {

// The application-data folder; fatal when there is none. Found before the web view's
// context is made, whose own data would otherwise land below a relative $HOME, that
// is, in whatever folder the program was started from.
std::filesystem::path find_app_data_dir(const shell::AppConfig& config);

// Runs once on the main thread after the window "main" exists; every failure is fatal.
void setup_app(shell::ShellApp& shell, AppState& state, const std::filesystem::path& data_dir);

}  // namespace quarvel::app
