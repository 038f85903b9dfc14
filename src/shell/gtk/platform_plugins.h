// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The five platform plugins, registered by the application in this order: link
// opener, dialogs, file system, updater, process.
#include <memory>

#include "shell/plugins/plugin.h"
#include "shell/updater/updater_plugin.h"

namespace quarvel::shell {

class ShellApp;

std::unique_ptr<Plugin> make_opener_plugin();
std::unique_ptr<Plugin> make_dialog_plugin(ShellApp& app);
std::unique_ptr<Plugin> make_fs_plugin(ShellApp& app);
std::unique_ptr<Plugin> make_updater_plugin(ShellApp& app, UpdaterOverrides overrides);
std::unique_ptr<Plugin> make_process_plugin(ShellApp& app);

}  // namespace quarvel::shell
