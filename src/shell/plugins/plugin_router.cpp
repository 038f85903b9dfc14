// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/plugins/plugin_router.h"

#include <memory>

#include <fmt/format.h>

#include "base/json_write.h"

namespace quarvel::shell {

// A missing key gives the fixed "missing required key" text; any other failure carries its cause
// after the key name.
AppError plugin_arg_error(std::string_view key, const json_read::ArgFailure& failure) {
  if (failure.missing) return AppError::invalid_parameter(fmt::format("missing required key {}", key));
  return AppError::invalid_parameter(fmt::format("invalid argument `{}`: {}", key, failure.cause));
}

namespace {

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace

// The grant table is held by reference and must outlive the router.
PluginRouter::PluginRouter(const GrantTable& grants, CommandHandler own_commands)
    : grants_(grants), own_commands_(std::move(own_commands)) {}

// Plugins are neither owned nor deduplicated. route() uses only the first one whose name matches.
void PluginRouter::add_plugin(Plugin* plugin) { plugins_.push_back(plugin); }

void PluginRouter::route(std::string name, nlohmann::json args, const CallOrigin& origin, Responder respond) {
  auto plugin_name = split_plugin_command(name);
  // A name that does not split into module and operation is one of the application's own commands.
  // It is refused unless it comes from a local origin and, when check_own_commands is set, its
  // grant allows it.
  if (!plugin_name) {
    // The application's own commands pass without a grant, but only from its own page.
    if (!origin.local || (grants_.check_own_commands && !check_grant(grants_, name, origin).allowed)) {
      respond(shell_error_answer(not_allowed_text(name)));
      return;
    }
    // The handler may release the request unanswered; the shell then answers once.
    auto answered = std::make_shared<bool>(false);
    auto shared_respond = std::make_shared<Responder>(std::move(respond));
    CommandRequest request;
    request.name = name;
    request.args = std::move(args);
    request.window = origin.window;
    // Marks the request answered before forwarding the answer, so the fallback below never sends a
    // second one.
    request.respond = [answered, shared_respond](Answer a) {
      *answered = true;
      (*shared_respond)(std::move(a));
    };
    // With no handler, or a handler that returns false without answering, the shell answers "not
    // found". When the handler returns true, answering is left wholly to it.
    if (!own_commands_ || !own_commands_(std::move(request))) {
      if (!*answered) (*shared_respond)(shell_error_answer(not_found_text(name)));
    }
    return;
  }

  GrantDecision decision = check_grant(grants_, name, origin);
  if (!decision.allowed) {
    respond(shell_error_answer(decision.refusal));
    return;
  }
  PluginCall call;
  call.command = name;
  call.operation = std::string(plugin_name->operation);
  // A null argument value becomes an empty object, so plugins can look up keys without a type
  // check.
  call.args = args.is_null() ? nlohmann::json::object() : std::move(args);
  call.origin = origin;
  call.scope = std::move(decision.scope);
  call.respond = std::move(respond);
  // Only the first plugin with the module's name is asked. If it declines, no later one is tried,
  // and "path.foo" ends as "Command foo not found".
  for (Plugin* plugin : plugins_) {
    if (plugin->name() != plugin_name->module) continue;
    if (plugin->call(call)) return;
    break;
  }
  call.respond(shell_error_answer(not_found_text(call.operation)));
}

}  // namespace quarvel::shell
