// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/gtk/bridge.h"

#include <cstring>
#include <memory>
#include <span>

#include "base/json_tree_source.h"

namespace quarvel::shell {

namespace {

const char* ok_text(bool ok) { return ok ? "true" : "false"; }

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

// Bytes ride base64 after the envelope's line: an ASCII string crosses to the page
// cheaply, and the page decodes it natively or hands it on as it came.
std::string bytes_envelope(bool ok, std::span<const std::uint8_t> bytes) {
  std::string text = std::string("B{\"ok\":") + ok_text(ok) + ",\"length\":" + std::to_string(bytes.size()) + "}\n";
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

  std::string name;
  nlohmann::json args = nlohmann::json::object();
  char* json_text = jsc_value_to_json(message, 0);
  if (auto refused = oversized_request(json_text ? std::strlen(json_text) : 0)) {
    g_free(json_text);
    respond(shell_error_answer(*refused));
    return TRUE;
  }
  try {
    nlohmann::json m = json_read::parse_json(json_text ? json_text : "null");
    if (m.is_object() && m.contains("cmd") && m["cmd"].is_string()) {
      name = m["cmd"].get<std::string>();
      if (m.contains("args")) args = std::move(m["args"]);
    }
  } catch (const std::exception&) {
  }
  g_free(json_text);
  if (name.empty()) {
    respond(shell_error_answer("invalid message: expected {cmd, args}"));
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

std::string reply_envelope(Answer answer) {
  if (answer.bytes) return bytes_envelope(answer.ok, *answer.bytes);
  return std::string("{\"ok\":") + ok_text(answer.ok) + ",\"value\":" + answer.json + "}";
}

void connect_bridge(ShellApp& app, ShellWindow& window) {
  g_object_set_data(G_OBJECT(window.view), "quarvel-app", &app);
  g_signal_connect(window.content, "script-message-with-reply-received::quarvel", G_CALLBACK(on_message), &window);
  webkit_user_content_manager_register_script_message_handler_with_reply(window.content, "quarvel", nullptr);
}

}  // namespace quarvel::shell
