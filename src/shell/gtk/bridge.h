// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The page's messages: each is the JSON text of {cmd, args}, answered once through
// its reply: a line of {ok} (with the length of a byte answer), then the answer's
// value as JSON text, or a byte answer as base64.
#include <cstring>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/gtk/shell_app.h"

namespace quarvel::shell {

// Connects the message handler of one window's content manager.
void connect_bridge(ShellApp& app, ShellWindow& window);

// A page message's text in UTF-8, as the web engine gives it.
struct MessageText {
  std::unique_ptr<char, void (*)(void*)> chars{nullptr, g_free};
  std::size_t size = 0;
  std::string_view view() const { return {chars.get(), size}; }
};

// The message's text, or the refusal of a message that is no string or is longer
// than `limit`. The length is checked before anything is copied: a string longer
// than the limit in UTF-16 units is longer still in UTF-8 bytes, and is refused at
// once; one within it is converted and its bytes checked.
std::expected<MessageText, std::string> page_message_text(JSCValue* message, std::size_t limit = kMaxRequestBytes);

// The reply text for an answer: "{"ok":…}", a newline and the value's JSON; or for a
// byte answer "B{"ok":…,"length":n}", a newline and the base64 bytes. Runs on the
// answering thread.
std::string reply_envelope(Answer answer);

}  // namespace quarvel::shell
