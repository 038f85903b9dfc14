// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The per-user application-data folder: $XDG_DATA_HOME when set and absolute,
// else $HOME/.local/share, joined with the application identifier.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.h"

namespace quarvel::shell {

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The process environment.
std::optional<std::string> process_env(std::string_view name);

// The base data folder, or the reason it cannot be known (no absolute $HOME).
Result<std::filesystem::path> user_data_dir(const EnvLookup& env = process_env);

Result<std::filesystem::path> app_data_dir(std::string_view identifier, const EnvLookup& env = process_env);

}  // namespace quarvel::shell
