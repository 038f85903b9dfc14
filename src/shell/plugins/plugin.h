// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A plugin or shell module reached from the page as "module.operation".
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/answer.h"
#include "base/command_request.h"
#include "base/json_args.h"
#include "shell/grant_table.h"

namespace quarvel::shell {

struct PluginCall {
  std::string command;    // as the page sent it, e.g. "fs.stat"
  std::string operation;  // "stat"
  nlohmann::json args = nlohmann::json::object();
  CallOrigin origin;
  ScopeRecord scope;  // joined scopes of the selected grants and the plugin's global scope
  Responder respond;  // call exactly once, from any thread
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once when the shell is built, in registration order; an error fails the build.
  virtual Status init() { return {}; }
  // Handles the call (answering now or later); false when the plugin has no such operation.
  virtual bool call(PluginCall& call) = 0;
};

// Reading a call's arguments with the commands' reader: a missing one is refused as
// "missing required key {key}", an unreadable one as "invalid argument `{key}`: {cause}".
AppError plugin_arg_error(std::string_view key, const json_read::ArgFailure& failure);

template <class T>
Result<T> plugin_arg(const nlohmann::json& args, std::string_view key) {
  auto read = json_read::read_required_arg<T>(args, key);
  if (!read) return fail(plugin_arg_error(key, read.error()));
  return std::move(*read);
}
// A missing key or null is absent.
template <class T>
Result<std::optional<T>> optional_plugin_arg(const nlohmann::json& args, std::string_view key) {
  auto read = json_read::read_optional_arg<T>(args, key);
  if (!read) return fail(plugin_arg_error(key, read.error()));
  return std::move(*read);
}

}  // namespace quarvel::shell
