// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Events from the back end and the shell to the page, and the event module that
// the page listens through. Delivery goes through the main queue in emission order.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "base/command_request.h"
#include "shell/plugins/plugin.h"

namespace quarvel::shell {

class ShellApp;

class EventHub final : public EventSink {
 public:
  explicit EventHub(ShellApp& app) : app_(app) {}

  // To every window; any thread.
  void emit(std::string_view event, std::string payload_json) override;
  // To one window by label; any thread.
  void emit_to(std::string window, std::string_view event, std::string payload_json);

  // Main thread: the page's subscriptions, by window.
  void listen(const std::string& window, const std::string& event, std::int64_t id);
  void unlisten(const std::string& window, const std::string& event, std::int64_t id);
  void forget_window(const std::string& window);

 private:
  void deliver(const std::string& window, const std::string& event, const std::string& payload);
  ShellApp& app_;
  std::map<std::string, std::set<std::pair<std::string, std::int64_t>>> listeners_;  // main thread only
};

class EventPlugin final : public Plugin {
 public:
  explicit EventPlugin(EventHub& hub) : hub_(hub) {}
  std::string_view name() const override { return "event"; }
  bool call(PluginCall& call) override;

 private:
  Status run(const PluginCall& call);
  EventHub& hub_;
};

}  // namespace quarvel::shell
