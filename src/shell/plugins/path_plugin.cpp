// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/plugins/path_plugin.h"

#include <filesystem>
#include <set>

#include "shell/data_dir.h"

namespace quarvel::shell {

namespace fsys = std::filesystem;
using nlohmann::json;

namespace {

// Wraps a refusal text as an invalid-parameter failure; dirname and extname use it for a path with
// no parent or no extension, and the text becomes the call's error answer.
Result<std::string> unknown(std::string text) { return fail(AppError::invalid_parameter(std::move(text))); }

// Keeps a lone "/" because of the size check, so "a//" becomes "a", while "/" and "//" both end as
// "/".
std::string without_trailing_slash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// lexically_normal folds "." and ".." steps, so "a/./b/../c" gives "a/c". An empty result such as
// that of an empty path becomes ".", and a trailing slash is dropped, so "a/b/" gives "a/b".
std::string normal_text(const fsys::path& p) {
  std::string n = p.lexically_normal().string();
  return without_trailing_slash(n.empty() ? "." : n);
}

// The well-known folder of a name, by the XDG rules of this platform.
Result<fsys::path> base_directory(std::string_view kind, const std::string& identifier) {
  // HOME is read once here and used both by "home" and by the XDG fallbacks below.
  auto home = process_env("HOME");
  auto unknown_path = [] { return fail(AppError::invalid_parameter("unknown path")); };
  // The XDG variable is taken only when it is set, non-empty and absolute; otherwise an absolute
  // HOME is required. Example: XDG_CONFIG_HOME unset or "cfg" with HOME=/home/u gives
  // "/home/u/.config".
  auto xdg = [&](const char* var, const char* fallback) -> Result<fsys::path> {
    if (auto v = process_env(var); v && !v->empty() && v->front() == '/') return fsys::path(*v);
    if (!home || home->empty() || home->front() != '/') return unknown_path();
    return fsys::path(*home) / fallback;
  };
  auto data_dir = [&] { return app_data_dir(identifier); };
  // Passes a failed base through unchanged, else appends the name; with identifier "x", app_config
  // gives "$XDG_CONFIG_HOME/x".
  auto under = [](Result<fsys::path> base, const std::string& name) -> Result<fsys::path> {
    if (!base) return base;
    return *base / name;
  };
  // Unlike the XDG fallbacks, "home" needs HOME only to be set and non-empty, not absolute.
  if (kind == "home") {
    if (!home || home->empty()) return unknown_path();
    return fsys::path(*home);
  }
  // "data" and "local_data" name the same folder, as do "app_data" and "app_local_data" below.
  if (kind == "data" || kind == "local_data") return xdg("XDG_DATA_HOME", ".local/share");
  if (kind == "config") return xdg("XDG_CONFIG_HOME", ".config");
  if (kind == "cache") return xdg("XDG_CACHE_HOME", ".cache");
  if (kind == "app_data" || kind == "app_local_data") return data_dir();
  if (kind == "app_config") return under(xdg("XDG_CONFIG_HOME", ".config"), identifier);
  if (kind == "app_cache") return under(xdg("XDG_CACHE_HOME", ".cache"), identifier);
  if (kind == "app_log") return under(data_dir(), "logs");
  // Never fails: an unset or empty TMPDIR falls back to "/tmp".
  if (kind == "temp") {
    auto t = process_env("TMPDIR");
    return fsys::path(t && !t->empty() ? *t : "/tmp");
  }
  // Any other kind is refused, and the refusal names the kind.
  return fail(AppError::invalid_parameter("unknown base directory " + std::string(kind)));
}

// join, resolve and resolve_directory read their own keys; every other operation first needs a
// string "path".
Result<std::string> path_operation(const std::string& op, const json& args, const std::string& identifier) {
  if (op == "join" || op == "resolve") {
    QV_TRY(parts, plugin_arg<std::vector<std::string>>(args, "paths"));
    // resolve anchors the parts at the working directory. operator/= lets an absolute part replace
    // everything before it, so join ["a","/b","c"] gives "/b/c". An empty list joins to "", which
    // normal_text turns into ".".
    fsys::path joined = op == "resolve" ? fsys::current_path() : fsys::path();
    for (const std::string& p : parts) joined /= p;
    return normal_text(joined);
  }
  if (op == "resolve_directory") {
    QV_TRY(kind, plugin_arg<std::string>(args, "directory"));
    QV_TRY(rest, optional_plugin_arg<std::string>(args, "path"));
    QV_TRY(base, base_directory(kind, identifier));
    // An absent or empty "path" leaves the base folder itself.
    if (rest && !rest->empty()) base /= *rest;
    return base.lexically_normal().string();
  }
  // A missing or non-string "path" fails here, before basename, dirname, extname or normalize is
  // chosen.
  QV_TRY(path, plugin_arg<std::string>(args, "path"));
  if (op == "basename") {
    QV_TRY(ext, optional_plugin_arg<std::string>(args, "ext"));
    // Stripping trailing slashes first makes "a/b/" give "b" rather than an empty file name.
    std::string name = fsys::path(without_trailing_slash(path)).filename().string();
    // The suffix is cut only from a longer name. "file.txt" with ext ".txt" gives "file", while
    // ".txt" with ext ".txt" stays ".txt".
    if (ext && name.size() > ext->size() && name.ends_with(*ext)) name.resize(name.size() - ext->size());
    return name;
  }
  if (op == "dirname") {
    // "/a/b/" gives "/a". A bare name such as "b" has an empty parent and is refused below.
    fsys::path parent = fsys::path(without_trailing_slash(path)).parent_path();
    if (parent.empty()) return unknown("path has no parent");
    return parent.string();
  }
  if (op == "extname") {
    // extension() keeps only the last suffix and treats a leading-dot name as having none. So
    // "a.tar.gz" answers "gz" after the dot is dropped, and ".bashrc" is refused.
    std::string ext = fsys::path(path).extension().string();
    if (ext.empty()) return unknown("path has no extension");
    return ext.substr(1);
  }
  // Only "normalize" reaches here: call() passes only offered operations and answers is_absolute
  // itself.
  return normal_text(path);  // normalize
}

}  // namespace

// Returning false for an operation outside the set lets the router answer "not found". Each
// offered one is answered exactly once before true is returned.
bool PathPlugin::call(PluginCall& call) {
  // std::less<> allows lookup without building a new key string.
  static const std::set<std::string, std::less<>> offered = {"basename",  "dirname", "extname", "is_absolute",
                                                             "normalize", "join",    "resolve", "resolve_directory"};
  const std::string& op = call.operation;
  if (!offered.contains(op)) return false;
  if (op == "is_absolute") {
    auto path = plugin_arg<std::string>(call.args, "path");
    // The check is purely lexical: "/a" is true and "a" is false. A missing path is answered with
    // the argument's error.
    call.respond(path ? ok_answer(bool_json(fsys::path(*path).is_absolute())) : shell_error_answer(path.error()));
    return true;
  }
  call.respond(shell_answer_with(path_operation(op, call.args, identifier_)));
  return true;
}

}  // namespace quarvel::shell
