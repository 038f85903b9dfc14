// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/gtk/bridge.h"

#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "base/json_read.h"
#include "base/json_write.h"

namespace quarvel::shell {

// A page's message: the command or plugin operation, and its arguments, kept as
// their JSON text until the message is known to be whole.
struct PageMessage {
  std::string cmd;
  std::optional<json_read::JsonText> args;
};

// The first line of every reply.
struct ReplyHead {
  bool ok = false;
  std::optional<std::size_t> length;  // a byte answer's length
};

}  // namespace quarvel::shell

namespace quarvel::json_read {

template <>
struct RecordTraits<shell::PageMessage> {
  static constexpr std::string_view name = "PageMessage";
  static constexpr auto fields() {
    using R = shell::PageMessage;
    return std::tuple{required("cmd", &R::cmd), optional("args", &R::args)};
  }
};

template <>
struct RecordTraits<shell::ReplyHead> {
  static constexpr std::string_view name = "ReplyHead";
  static constexpr auto fields() {
    using R = shell::ReplyHead;
    return std::tuple{required("ok", &R::ok), left_out_when_absent(optional("length", &R::length))};
  }
};

}  // namespace quarvel::json_read

namespace quarvel::shell {

namespace {

constexpr std::string_view kNotAMessage = "invalid message: expected {cmd, args}";

// One pending reply. Only the main thread touches the WebKit objects; a slot that
// is dropped unanswered releases them there too.
struct ReplySlot {
  ShellApp* app = nullptr;
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  bool answered = false;

  ~ReplySlot() {
    WebKitScriptMessageReply* r = reply;
    JSCContext* c = context;
    app->main_queue().post([r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
};

// Bytes ride base64 after the head's line: an ASCII string crosses to the page
// cheaply, and the page decodes it natively or hands it on as it came.
std::string bytes_envelope(bool ok, std::span<const std::uint8_t> bytes) {
  std::string text = "B" + record_json(ReplyHead{ok, bytes.size()}) + "\n";
  const std::size_t head = text.size();
  text.resize(head + (bytes.size() / 3 + 1) * 4 + 4);  // glib's bound without line breaks
  gint state = 0, save = 0;
  gsize written = g_base64_encode_step(bytes.data(), bytes.size(), FALSE, text.data() + head, &state, &save);
  written += g_base64_encode_close(FALSE, text.data() + head + written, &state, &save);
  text.resize(head + written);
  return text;
}

void return_text(ReplySlot& slot, const std::string& text) {
  if (slot.answered) return;
  slot.answered = true;
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* value = jsc_value_new_string_from_bytes(slot.context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(slot.reply, value);
  g_object_unref(value);
}

// A string's length in UTF-16 units, read by the context's own script: the glib
// binding has no call for it that does not copy the string.
std::optional<double> string_length(JSCValue* value) {
  JSCContext* context = jsc_value_get_context(value);
  auto* length_of = static_cast<JSCValue*>(g_object_get_data(G_OBJECT(context), "quarvel-string-length"));
  if (!length_of) {
    length_of = jsc_context_evaluate(context, "(s => s.length)", -1);
    g_object_set_data_full(G_OBJECT(context), "quarvel-string-length", length_of, g_object_unref);
  }
  JSCValue* length = jsc_value_function_call(length_of, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  std::optional<double> n;
  if (length && jsc_value_is_number(length)) n = jsc_value_to_double(length);
  if (length) g_object_unref(length);
  return n;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  auto* app = static_cast<ShellApp*>(g_object_get_data(G_OBJECT(window->view), "quarvel-app"));

  auto slot = std::make_shared<ReplySlot>();
  slot->app = app;
  slot->reply = webkit_script_message_reply_ref(reply);
  slot->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  Responder respond = [slot](Answer answer) {
    // The envelope (and the base64 of a byte answer) is made on the answering thread.
    auto text = std::make_shared<std::string>(reply_envelope(std::move(answer)));
    slot->app->main_queue().post([slot, text] { return_text(*slot, *text); });
  };

  auto text = page_message_text(message);
  if (!text) {
    respond(shell_error_answer(text.error()));
    return TRUE;
  }
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  try {
    if (auto read = json_read::read_text<PageMessage>(text->view())) {
      name = std::move(read->cmd);
      if (read->args) args = json_read::parse_json(read->args->text);
    }
  } catch (const std::exception&) {
    name.clear();
  }
  if (name.empty()) {
    respond(shell_error_answer(kNotAMessage));
    return TRUE;
  }

  // Only the application's own page may reach commands and plugins.
  CallOrigin origin;
  origin.window = window->label;
  origin.webview = window->label;
  origin.local = app->shows_own_page(window->view);
  const char* uri = webkit_web_view_get_uri(window->view);
  origin.url = uri ? uri : "";
  app->route(std::move(name), std::move(args), origin, std::move(respond));
  return TRUE;
}

}  // namespace

std::expected<MessageText, std::string> page_message_text(JSCValue* message, std::size_t limit) {
  if (!jsc_value_is_string(message)) return std::unexpected(std::string(kNotAMessage));
  const std::optional<double> units = string_length(message);
  if (!units) return std::unexpected(std::string(kNotAMessage));
  if (*units > static_cast<double>(limit))
    return std::unexpected(*oversized_request(static_cast<std::size_t>(*units), "characters", limit));
  MessageText text;
  text.chars.reset(jsc_value_to_string(message));
  text.size = text.chars ? std::strlen(text.chars.get()) : 0;
  if (auto refused = oversized_request(text.size, "bytes", limit)) return std::unexpected(std::move(*refused));
  return text;
}

std::string reply_envelope(Answer answer) {
  if (answer.bytes) return bytes_envelope(answer.ok, *answer.bytes);
  std::string text = record_json(ReplyHead{answer.ok, std::nullopt});
  text.reserve(text.size() + 1 + answer.json.size());
  text += '\n';
  text += answer.json;
  return text;
}

void connect_bridge(ShellApp& app, ShellWindow& window) {
  g_object_set_data(G_OBJECT(window.view), "quarvel-app", &app);
  g_signal_connect(window.content, "script-message-with-reply-received::quarvel", G_CALLBACK(on_message), &window);
  webkit_user_content_manager_register_script_message_handler_with_reply(window.content, "quarvel", nullptr);
}

}  // namespace quarvel::shell
