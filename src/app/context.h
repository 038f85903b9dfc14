// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The generated context: configuration, grants and the embedded page, built once
// on a thread with an 8 MiB stack.
#include <string>

#include "base/app_error.h"
#include "shell/gtk/shell_app.h"

namespace quarvel::app {

inline constexpr std::size_t kContextStackBytes = std::size_t{8} * 1024 * 1024;

// The body of the context thread.
Result<shell::ShellContext> build_context(const shell::PageAssetSet& assets);

// Runs build_context on its own thread and waits. The thread's failure to start
// is fatal ("unable to create thread with 8MiB stack"); a failed build ends the
// process with one line on the error stream.
shell::ShellContext build_context_on_thread(const shell::PageAssetSet& assets);

}  // namespace quarvel::app
