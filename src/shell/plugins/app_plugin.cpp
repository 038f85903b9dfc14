// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/plugins/app_plugin.h"

namespace quarvel::shell {

bool AppPlugin::call(PluginCall& call) {
  const std::string& op = call.operation;
  nlohmann::json value;
  if (op == "name")
    value = config_.product_name;
  else if (op == "version")
    value = config_.version;
  else if (op == "identifier")
    value = config_.identifier;
  else if (op == "shell_version")
    value = shell_version_;
  else if (op == "bundle_type")
    value = nullptr;  // not run from an installer package on this platform
  else if (op == "register_listener" || op == "remove_listener")
    value = nullptr;  // the module emits no events here
  else
    return false;
  call.respond(ok_answer(value));
  return true;
}

}  // namespace quarvel::shell
