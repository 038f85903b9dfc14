// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// File drags over a window reach its page as the events "drag-enter", "drag-over",
// "drag-drop" and "drag-leave", with full paths; the web view never sees them.
#include "shell/gtk/shell_app.h"

namespace quarvel::shell {

void connect_file_drops(ShellApp& app, ShellWindow& window);

}  // namespace quarvel::shell
