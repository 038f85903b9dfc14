// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's grant table: which plugin operations the page may call, from which
// origin and window, and the path or URL scopes each grant carries.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarvel::shell {

// Where a request came from: the application's own page, or anything else.
struct CallOrigin {
  bool local = false;  // the app's own page, top frame, served from the embedded assets
  std::string url;     // the page's address, for remote origins
  std::string window = "main";
  std::string webview = "main";
};

struct GrantEntry {
  bool local = true;  // origin kind; remote entries carry a URL pattern
  std::string remote_url_pattern;
  std::vector<std::string> windows;    // glob patterns of window labels
  std::vector<std::string> webviews;   // glob patterns of web-view labels
  std::optional<std::uint64_t> scope;  // scope record number
};

struct ScopeRecord {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct GrantTable {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> denied;
  std::map<std::uint64_t, ScopeRecord> scopes;
  std::map<std::string, ScopeRecord, std::less<>> global_scopes;  // by plugin name
  bool check_own_commands = false;
};

// A plugin command is "module.operation"; the application's own commands have no '.'.
struct PluginCommandName {
  std::string_view module;
  std::string_view operation;
};
std::optional<PluginCommandName> split_plugin_command(std::string_view name);

// The refusal texts of the shell.
std::string not_allowed_text(std::string_view command);

// Checks one plugin request; on success the joined scope of the selected entries
// plus the plugin's global scope, else the refusal text.
struct GrantDecision {
  bool allowed = false;
  ScopeRecord scope;
  std::string refusal;
};
GrantDecision check_grant(const GrantTable& table, std::string_view command, const CallOrigin& origin);

// Whether a path lies in the scope: matches an allowed pattern and no denied one.
bool scope_allows_path(const ScopeRecord& scope, std::string_view path);
// Whether a path matches a denied pattern of the scope.
bool scope_denies_path(const ScopeRecord& scope, std::string_view path);
bool scope_allows_url(const ScopeRecord& scope, std::string_view url);

}  // namespace quarvel::shell
