// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Routes each request of the page: plugin commands through the grant table to
// their plugin, the application's own commands to the command handler.
#include <functional>
#include <vector>

#include "shell/plugins/plugin.h"

namespace quarvel::shell {

using CommandHandler = std::function<bool(CommandRequest)>;

class PluginRouter {
 public:
  PluginRouter(const GrantTable& grants, CommandHandler own_commands);

  // Plugins in their initialisation order; looked up by name.
  void add_plugin(Plugin* plugin);
  const std::vector<Plugin*>& plugins() const { return plugins_; }

  // Answers every request exactly once through `respond`: refusals, "not found"
  // and plugin or command answers alike.
  void route(std::string name, nlohmann::json args, const CallOrigin& origin, Responder respond);

 private:
  const GrantTable& grants_;
  CommandHandler own_commands_;
  std::vector<Plugin*> plugins_;
};

}  // namespace quarvel::shell
