// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application configuration, fixed at build time: config/*.json is turned
// into the body of generated_app_config() and generated_grant_table().
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/grant_table.h"
#include "shell/semantic_version.h"

namespace quarvel::shell {

struct WindowSettings {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height, x, y;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool focus = true, focusable = true, visible = true, decorations = true, shadow = true;
  bool transparent = false, always_on_top = false, always_on_bottom = false;
  bool visible_on_all_workspaces = false, content_protected = false, skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false, use_https_scheme = false, incognito = false;
  bool javascript_disabled = false;
  std::optional<bool> devtools;
  std::optional<std::string> user_agent;
  std::optional<std::string> theme;
  std::optional<std::string> background_color;  // a CSS colour: the window's and the web view's
};

struct PackageDetails {
  std::string name;
  SemanticVersion version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::optional<std::string> content_security_policy;
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();  // by plugin name
  PackageDetails package;
};

// Built from constants; throws std::runtime_error when a constant fails to parse.
AppConfig generated_app_config();
GrantTable generated_grant_table();

}  // namespace quarvel::shell
