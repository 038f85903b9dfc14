// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/data_dir.h"

#include <cstdlib>

namespace quarvel::shell {

std::optional<std::string> process_env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

Result<std::filesystem::path> user_data_dir(const EnvLookup& env) {
  // A relative or empty $XDG_DATA_HOME is passed over and $HOME is tried next.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') return std::filesystem::path(*xdg);
  auto home = env("HOME");
  if (!home || home->empty() || home->front() != '/')
    return fail(AppError::io("Unknown path: no absolute $XDG_DATA_HOME or $HOME"));
  // For example, HOME=/home/u gives /home/u/.local/share.
  return std::filesystem::path(*home) / ".local" / "share";
}

Result<std::filesystem::path> app_data_dir(std::string_view identifier, const EnvLookup& env) {
  auto base = user_data_dir(env);
  // The error of the base lookup is passed on unchanged.
  if (!base) return base;
  // The identifier is appended as given, without any check of its form.
  return *base / identifier;
}

}  // namespace quarvel::shell
