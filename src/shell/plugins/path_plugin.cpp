// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/plugins/path_plugin.h"

#include <filesystem>

#include "shell/data_dir.h"
#include "shell/plugins/plugin_args.h"

namespace quarvel::shell {

namespace fsys = std::filesystem;
using nlohmann::json;

namespace {

std::expected<std::vector<std::string>, std::string> paths_arg(const json& args) {
  auto it = args.find("paths");
  if (it == args.end() || !it->is_array()) return std::unexpected(std::string("missing required key paths"));
  std::vector<std::string> out;
  for (const json& p : *it) {
    if (!p.is_string()) return std::unexpected(std::string("invalid type for paths: expected strings"));
    out.push_back(p.get<std::string>());
  }
  return out;
}

std::string without_trailing_slash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The well-known folder of a name, by the XDG rules of this platform.
std::expected<fsys::path, std::string> base_directory(std::string_view kind, const std::string& identifier) {
  auto home = process_env("HOME");
  auto xdg = [&](const char* var, const char* fallback) -> std::expected<fsys::path, std::string> {
    if (auto v = process_env(var); v && !v->empty() && v->front() == '/') return fsys::path(*v);
    if (!home || home->empty() || home->front() != '/') return std::unexpected(std::string("unknown path"));
    return fsys::path(*home) / fallback;
  };
  if (kind == "home") {
    if (!home || home->empty()) return std::unexpected(std::string("unknown path"));
    return fsys::path(*home);
  }
  if (kind == "data" || kind == "local_data") return xdg("XDG_DATA_HOME", ".local/share");
  if (kind == "config") return xdg("XDG_CONFIG_HOME", ".config");
  if (kind == "cache") return xdg("XDG_CACHE_HOME", ".cache");
  if (kind == "app_data" || kind == "app_local_data") return app_data_dir(identifier);
  auto under = [](std::expected<fsys::path, std::string> base, const std::string& name) {
    return base ? std::expected<fsys::path, std::string>(*base / name) : base;
  };
  if (kind == "app_config") return under(xdg("XDG_CONFIG_HOME", ".config"), identifier);
  if (kind == "app_cache") return under(xdg("XDG_CACHE_HOME", ".cache"), identifier);
  if (kind == "app_log") return under(app_data_dir(identifier), "logs");
  if (kind == "temp") {
    auto t = process_env("TMPDIR");
    return fsys::path(t && !t->empty() ? *t : "/tmp");
  }
  return std::unexpected("unknown base directory " + std::string(kind));
}

}  // namespace

bool PathPlugin::call(PluginCall& call) {
  const std::string& op = call.operation;
  const json& args = call.args;
  auto answer = [&](std::expected<json, std::string> r) {
    call.respond(r ? ok_answer(*r) : error_answer_text(r.error()));
    return true;
  };
  auto with_path = [&](auto f) -> std::expected<json, std::string> {
    auto p = string_arg(args, "path");
    if (!p) return std::unexpected(p.error());
    return f(*p);
  };

  if (op == "basename")
    return answer(with_path([&](const std::string& p) -> std::expected<json, std::string> {
      std::string name = fsys::path(without_trailing_slash(p)).filename().string();
      if (auto ext = optional_string_arg(args, "ext"); ext && name.size() > ext->size() && name.ends_with(*ext))
        name.resize(name.size() - ext->size());
      return json(name);
    }));
  if (op == "dirname")
    return answer(with_path([](const std::string& p) -> std::expected<json, std::string> {
      fsys::path parent = fsys::path(without_trailing_slash(p)).parent_path();
      if (parent.empty()) return std::unexpected(std::string("path has no parent"));
      return json(parent.string());
    }));
  if (op == "extname")
    return answer(with_path([](const std::string& p) -> std::expected<json, std::string> {
      std::string ext = fsys::path(p).extension().string();
      if (ext.empty()) return std::unexpected(std::string("path has no extension"));
      return json(ext.substr(1));
    }));
  if (op == "is_absolute")
    return answer(with_path([](const std::string& p) -> std::expected<json, std::string> { return json(fsys::path(p).is_absolute()); }));
  if (op == "normalize")
    return answer(with_path([](const std::string& p) -> std::expected<json, std::string> {
      std::string n = fsys::path(p).lexically_normal().string();
      return json(without_trailing_slash(n.empty() ? "." : n));
    }));
  if (op == "join" || op == "resolve") {
    auto parts = paths_arg(args);
    if (!parts) return answer(std::unexpected(parts.error()));
    fsys::path joined = op == "resolve" ? fsys::current_path() : fsys::path();
    for (const std::string& p : *parts) joined /= p;
    std::string n = joined.lexically_normal().string();
    return answer(json(without_trailing_slash(n.empty() ? "." : n)));
  }
  if (op == "resolve_directory") {
    auto kind = string_arg(args, "directory");
    if (!kind) return answer(std::unexpected(kind.error()));
    auto base = base_directory(*kind, identifier_);
    if (!base) return answer(std::unexpected(base.error()));
    fsys::path p = *base;
    if (auto rest = optional_string_arg(args, "path"); rest && !rest->empty()) p /= *rest;
    return answer(json(p.lexically_normal().string()));
  }
  return false;
}

}  // namespace quarvel::shell
