// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/gtk/event_hub.h"

#include "base/json_tree_source.h"
#include "base/json_write.h"
#include "shell/gtk/shell_app.h"

namespace quarvel::shell {

// An event as the page receives it.
struct EventMessage {
  std::string event;
  std::string payload;  // JSON text
};

}  // namespace quarvel::shell

namespace quarvel::json_read {

// Names the record's two members, event and payload, both required, for the JSON writer that
// builds the page's message.
template <>
struct RecordTraits<shell::EventMessage> {
  static constexpr std::string_view name = "EventMessage";
  static constexpr auto fields() {
    using R = shell::EventMessage;
    return std::tuple{required("event", &R::event), required("payload", &R::payload)};
  }
};

}  // namespace quarvel::json_read

namespace quarvel::shell {

void EventHub::emit(std::string_view event, std::string payload_json) {
  // The event name is copied because the view may not outlive the call; the window list is read
  // only when the task runs, so every window open at that point gets the event.
  app_.main_queue().post([this, event = std::string(event), payload = std::move(payload_json)] {
    for (const auto& w : app_.windows()) deliver(w->label, event, payload);
  });
}

// If no window has this label when the task runs, deliver does nothing.
void EventHub::emit_to(std::string window, std::string_view event, std::string payload_json) {
  app_.main_queue().post([this, window = std::move(window), event = std::string(event),
                          payload = std::move(payload_json)] { deliver(window, event, payload); });
}

void EventHub::deliver(const std::string& window, const std::string& event, const std::string& payload) {
  auto it = listeners_.find(window);
  if (it == listeners_.end()) return;
  // The set orders pairs by event, then id, so the pair with the lowest id finds the event's first
  // subscription whatever its id. For a set {("save",1), ("zoom",4)}, "save" lands on ("save",1)
  // and is delivered; "open" also lands on ("save",1), whose name differs, so nothing is sent.
  auto first = it->second.lower_bound({event, INT64_MIN});
  if (first == it->second.end() || first->first != event) return;
  // The window may have closed between posting and delivery.
  ShellWindow* w = app_.window(window);
  if (!w || !w->view) return;
  // The page's receiver takes one record, {event, payload}, the payload as its JSON text.
  std::string js =
      "window.__quarvel_events__&&window.__quarvel_events__(" + record_json(EventMessage{event, payload}) + ")";
  // Delivery failures are ignored, as for every event.
  webkit_web_view_evaluate_javascript(w->view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void EventHub::listen(const std::string& window, const std::string& event, std::int64_t id) {
  // Adding the same event and id twice leaves one subscription.
  listeners_[window].insert({event, id});
}

void EventHub::unlisten(const std::string& window, const std::string& event, std::int64_t id) {
  // Unknown windows and pairs are ignored.
  if (auto it = listeners_.find(window); it != listeners_.end()) it->second.erase({event, id});
}

void EventHub::forget_window(const std::string& window) { listeners_.erase(window); }

Status EventPlugin::run(const PluginCall& call) {
  const std::string& op = call.operation;
  // Every operation needs an event name; listen and unlisten also need an id.
  QV_TRY(event, plugin_arg<std::string>(call.args, "event"));
  if (op == "listen" || op == "unlisten") {
    QV_TRY(id, plugin_arg<std::int64_t>(call.args, "id"));
    if (op == "listen")
      hub_.listen(call.origin.window, event, id);
    else
      hub_.unlisten(call.origin.window, event, id);
    return {};
  }
  // A call without a payload sends the JSON text null.
  std::string payload =
      call.args.contains("payload") ? json_read::without_wide_integers(call.args["payload"]).dump() : "null";
  if (op == "emit") {
    hub_.emit(event, std::move(payload));
  } else {
    // Only emit_to reaches here, since call rejects every other operation, and it needs a target
    // window label.
    QV_TRY(target, plugin_arg<std::string>(call.args, "target"));
    hub_.emit_to(target, event, std::move(payload));
  }
  return {};
}

bool EventPlugin::call(PluginCall& call) {
  const std::string& op = call.operation;
  // Other operations return false without a response.
  if (op != "listen" && op != "unlisten" && op != "emit" && op != "emit_to") return false;
  call.respond(shell_answer_with(run(call)));
  return true;
}

}  // namespace quarvel::shell
