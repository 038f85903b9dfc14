// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The page's messages: each carries {cmd, args} and is answered once through its
// reply: the answer's JSON after an envelope, a byte answer as base64.
#include "shell/gtk/shell_app.h"

namespace quarvel::shell {

// Connects the message handler of one window's content manager.
void connect_bridge(ShellApp& app, ShellWindow& window);

// The reply text for an answer: {"ok":…,"value":…}, or for a byte answer
// "B{"ok":…,"length":n}", a newline and the base64 bytes. Runs on the answering thread.
std::string reply_envelope(Answer answer);

}  // namespace quarvel::shell
