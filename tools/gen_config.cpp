// SPDX-License-Identifier: GPL-3.0-or-later
// Build helper: turns config/app.json and config/grants.json into the C++ body of
// generated_app_config() and generated_grant_table(), so the program reads no file.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

using nlohmann::ordered_json;

namespace {

std::string lit(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string opt_num(const ordered_json& w, const char* key) {
  return w.contains(key) && w[key].is_number() ? "std::optional<double>(" + w[key].dump() + ")" : "std::nullopt";
}

std::string flag(const ordered_json& w, const char* key, bool fallback) {
  return (w.contains(key) ? w[key].get<bool>() : fallback) ? "true" : "false";
}

void write_scope(std::ostream& o, const std::string& target, const ordered_json& s) {
  o << "  " << target << " = quarvel::shell::ScopeRecord{{";
  for (const auto& a : s["allow"]) o << lit(a.get<std::string>()) << ", ";
  o << "}, {";
  for (const auto& d : s["deny"]) o << lit(d.get<std::string>()) << ", ";
  o << "}};\n";
}

void write_entries(std::ostream& o, const char* map, const ordered_json& entries) {
  for (const auto& [key, list] : entries.items()) {
    o << "  t." << map << "[" << lit(key) << "] = {";
    for (const auto& e : list) {
      bool local = !e.contains("remote");
      o << "{" << (local ? "true" : "false") << ", " << lit(local ? "" : e["remote"].get<std::string>()) << ", {";
      for (const auto& w : e.value("windows", ordered_json::array())) o << lit(w.get<std::string>()) << ", ";
      o << "}, {";
      for (const auto& w : e.value("webviews", ordered_json::array())) o << lit(w.get<std::string>()) << ", ";
      o << "}, ";
      if (e.contains("scope"))
        o << "std::uint64_t{" << e["scope"].get<std::uint64_t>() << "}";
      else
        o << "std::nullopt";
      o << "}, ";
    }
    o << "};\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: gen_config app.json grants.json out.cpp\n";
    return 2;
  }
  ordered_json app, grants;
  try {
    app = ordered_json::parse(std::ifstream(argv[1]));
    grants = ordered_json::parse(std::ifstream(argv[2]));
  } catch (const std::exception& e) {
    std::cerr << "gen_config: " << e.what() << "\n";
    return 1;
  }
  std::ostringstream o;
  o << "// Generated from config/app.json and config/grants.json. Do not edit.\n"
       "#include <stdexcept>\n#include \"shell/app_config.h\"\n\nnamespace quarvel::shell {\n\n"
       "AppConfig generated_app_config() {\n  AppConfig c;\n";
  o << "  c.product_name = " << lit(app["productName"]) << ";\n";
  o << "  c.version = " << lit(app["version"]) << ";\n";
  o << "  c.identifier = " << lit(app["identifier"]) << ";\n";
  for (const auto& w : app["windows"]) {
    o << "  {\n    WindowSettings w;\n";
    o << "    w.label = " << lit(w.value("label", "main")) << ";\n";
    o << "    w.create = " << flag(w, "create", true) << ";\n";
    o << "    w.url = " << lit(w.value("url", "index.html")) << ";\n";
    o << "    w.title = " << lit(w.value("title", app["productName"].get<std::string>())) << ";\n";
    o << "    w.width = " << w.value("width", 800.0) << ";\n    w.height = " << w.value("height", 600.0) << ";\n";
    o << "    w.min_width = " << opt_num(w, "minWidth") << ";\n    w.min_height = " << opt_num(w, "minHeight") << ";\n";
    o << "    w.max_width = " << opt_num(w, "maxWidth") << ";\n    w.max_height = " << opt_num(w, "maxHeight") << ";\n";
    o << "    w.x = " << opt_num(w, "x") << ";\n    w.y = " << opt_num(w, "y") << ";\n";
    o << "    w.center = " << flag(w, "center", false) << ";\n";
    o << "    w.resizable = " << flag(w, "resizable", true) << ";\n";
    o << "    w.maximizable = " << flag(w, "maximizable", true) << ";\n";
    o << "    w.minimizable = " << flag(w, "minimizable", true) << ";\n";
    o << "    w.closable = " << flag(w, "closable", true) << ";\n";
    o << "    w.fullscreen = " << flag(w, "fullscreen", false) << ";\n";
    o << "    w.maximized = " << flag(w, "maximized", false) << ";\n";
    o << "    w.focus = " << flag(w, "focus", true) << ";\n";
    o << "    w.visible = " << flag(w, "visible", true) << ";\n";
    o << "    w.decorations = " << flag(w, "decorations", true) << ";\n";
    o << "    w.always_on_top = " << flag(w, "alwaysOnTop", false) << ";\n";
    o << "    w.skip_taskbar = " << flag(w, "skipTaskbar", false) << ";\n";
    o << "    w.drag_drop_enabled = " << flag(w, "dragDropEnabled", true) << ";\n";
    o << "    w.zoom_hotkeys_enabled = " << flag(w, "zoomHotkeysEnabled", false) << ";\n";
    if (w.contains("backgroundColor")) o << "    w.background_color = " << lit(w["backgroundColor"]) << ";\n";
    if (w.contains("devtools")) o << "    w.devtools = " << flag(w, "devtools", false) << ";\n";
    o << "    c.windows.push_back(std::move(w));\n  }\n";
  }
  if (app["contentSecurityPolicy"].is_string())
    o << "  c.content_security_policy = " << lit(app["contentSecurityPolicy"]) << ";\n";
  o << "  c.plugins = nlohmann::ordered_json::parse(" << lit(app["plugins"].dump()) << ");\n";
  const auto& pkg = app["package"];
  o << "  c.package.name = " << lit(pkg["name"]) << ";\n";
  o << "  c.package.version_text = " << lit(pkg["version"]) << ";\n";
  o << "  auto version = parse_semantic_version(c.package.version_text);\n"
    << "  if (!version) throw std::runtime_error(\"invalid package version\");\n  c.package.version = *version;\n";
  o << "  c.package.authors = " << lit(pkg["authors"]) << ";\n";
  o << "  c.package.description = " << lit(pkg["description"]) << ";\n";
  o << "  c.package.package_name = " << lit(pkg["packageName"]) << ";\n";
  o << "  return c;\n}\n\nGrantTable generated_grant_table() {\n  GrantTable t;\n";
  o << "  t.check_own_commands = " << (grants.value("checkOwnCommands", false) ? "true" : "false") << ";\n";
  for (const auto& [num, s] : grants["scopes"].items()) write_scope(o, "t.scopes[" + num + "]", s);
  for (const auto& [name, s] : grants["globalScopes"].items()) write_scope(o, "t.global_scopes[" + lit(name) + "]", s);
  write_entries(o, "allowed", grants["allowed"]);
  write_entries(o, "denied", grants["denied"]);
  o << "  return t;\n}\n\n}  // namespace quarvel::shell\n";

  // Rewrite only on change, so an unchanged configuration rebuilds nothing.
  std::string text = o.str();
  std::ifstream old(argv[3]);
  std::string previous((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>());
  if (previous != text) std::ofstream(argv[3]) << text;
  return 0;
}
