#pragma once
// The page's messages: each carries {cmd, args} and is answered once through its
// reply, with small answers inline and large ones parked for a fetch.
#include "shell/gtk/shell_app.h"

namespace quarvel::shell {

// Connects the message handler of one window's content manager.
void connect_bridge(ShellApp& app, ShellWindow& window);

// The reply text for an answer: {"ok":…,"value":…}, or {"ok":…,"fetch":"id"}
// once the answer is parked. Runs on the thread that answered.
std::string reply_envelope(ParkedAnswers& parked, Answer answer);

}  // namespace quarvel::shell
