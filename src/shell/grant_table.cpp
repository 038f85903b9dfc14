// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/grant_table.h"

#include <fmt/format.h>

#include <algorithm>

#include "shell/glob_match.h"

namespace quarvel::shell {

// Splits at the first dot, so "a.b.c" gives module "a" and operation "b.c". An empty module or
// operation gives nothing.
std::optional<PluginCommandName> split_plugin_command(std::string_view name) {
  auto dot = name.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  return PluginCommandName{name.substr(0, dot), name.substr(dot + 1)};
}

std::string not_allowed_text(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }

namespace {

bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return plain_glob_match(p, label); });
}

// The origin kind must match exactly, and a remote entry must also match the page URL. After that,
// either the window label or the web-view label may select it.
bool entry_selects(const GrantEntry& e, const CallOrigin& origin) {
  if (e.local != origin.local) return false;
  if (!e.local && !plain_glob_match(e.remote_url_pattern, origin.url)) return false;
  return any_match(e.windows, origin.window) || any_match(e.webviews, origin.webview);
}

// Appends the patterns and keeps duplicates; for paths and URLs, a deny pattern still wins over
// any allow.
void join(ScopeRecord& into, const ScopeRecord& from) {
  into.allow.insert(into.allow.end(), from.allow.begin(), from.allow.end());
  into.deny.insert(into.deny.end(), from.deny.begin(), from.deny.end());
}

}  // namespace

// Deny entries are read first, so one matching denial refuses the call even when an allow entry
// would select it. Otherwise the scopes of every selected allow entry are joined. The refusal text
// is set up front and cleared only on success.
GrantDecision check_grant(const GrantTable& table, std::string_view command, const CallOrigin& origin) {
  GrantDecision decision;
  decision.refusal = not_allowed_text(command);
  if (auto denied = table.denied.find(command); denied != table.denied.end()) {
    if (std::any_of(denied->second.begin(), denied->second.end(),
                    [&](const GrantEntry& e) { return entry_selects(e, origin); }))
      return decision;
  }
  auto it = table.allowed.find(command);
  if (it == table.allowed.end()) return decision;
  bool selected = false;
  for (const GrantEntry& e : it->second) {
    if (!entry_selects(e, origin)) continue;
    selected = true;
    if (e.scope) {
      // A scope number with no record adds nothing and does not refuse the call.
      if (auto s = table.scopes.find(*e.scope); s != table.scopes.end()) join(decision.scope, s->second);
    }
  }
  if (!selected) return decision;
  // The plugin's global scope is added only once an entry has selected the origin. A command
  // without a dot gets none.
  if (auto name = split_plugin_command(command)) {
    if (auto g = table.global_scopes.find(name->module); g != table.global_scopes.end())
      join(decision.scope, g->second);
  }
  decision.allowed = true;
  decision.refusal.clear();
  return decision;
}

bool scope_allows_path(const ScopeRecord& scope, std::string_view path) {
  auto matches = [&](const std::string& p) { return path_glob_match(p, path); };
  // A path needs at least one allow match, so an empty allow list refuses every path.
  return std::any_of(scope.allow.begin(), scope.allow.end(), matches) && !scope_denies_path(scope, path);
}

bool scope_denies_path(const ScopeRecord& scope, std::string_view path) {
  return std::any_of(scope.deny.begin(), scope.deny.end(),
                     [&](const std::string& p) { return path_glob_match(p, path); });
}

// URL patterns use plain globs, so '*' here also crosses '/'.
bool scope_allows_url(const ScopeRecord& scope, std::string_view url) {
  auto matches = [&](const std::string& p) { return plain_glob_match(p, url); };
  return std::any_of(scope.allow.begin(), scope.allow.end(), matches) &&
         std::none_of(scope.deny.begin(), scope.deny.end(), matches);
}

}  // namespace quarvel::shell
