// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/plugins/app_plugin.h"

namespace quarvel::shell {

bool AppPlugin::call(PluginCall& call) {
  const std::string& op = call.operation;
  std::string value;
  if (op == "name")
    value = record_json(config_.product_name);
  else if (op == "version")
    value = record_json(config_.version);
  else if (op == "identifier")
    value = record_json(config_.identifier);
  else if (op == "shell_version")
    value = record_json(shell_version_);
  else if (op == "bundle_type" || op == "register_listener" || op == "remove_listener")
    value = null_json();  // not run from an installer package on this platform, and no events to listen to
  else
    return false;
  call.respond(ok_answer(std::move(value)));
  return true;
}

}  // namespace quarvel::shell
