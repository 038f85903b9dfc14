// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/plugins/plugin_args.h"

namespace quarvel::shell {

// Non-object args count as a missing key. A present key whose value is not a string, null
// included, gives the type error instead.
std::expected<std::string, std::string> string_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object() || !args.contains(key)) return std::unexpected(std::string("missing required key ") + key);
  const auto& v = args[key];
  if (!v.is_string()) return std::unexpected(std::string("invalid type for ") + key + ": expected a string");
  return v.get<std::string>();
}

// Non-object args, a missing key and a non-string value all read as absent, so a wrong type is
// never reported.
std::optional<std::string> optional_string_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool bool_option(const nlohmann::json& args, const char* key, bool fallback) {
  if (!args.is_object()) return fallback;
  // Options may sit at the top level or inside "options".
  for (const nlohmann::json* scope : {&args, args.contains("options") ? &args["options"] : nullptr}) {
    // The top level is searched before "options" and non-boolean values are skipped. So
    // {"r":1,"options":{"r":true}} gives true for key "r".
    if (!scope || !scope->is_object()) continue;
    auto it = scope->find(key);
    if (it != scope->end() && it->is_boolean()) return it->get<bool>();
  }
  return fallback;
}

}  // namespace quarvel::shell
