// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading the arguments of a plugin call; a bad one becomes the call's error text.
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quarvel::shell {

std::expected<std::string, std::string> string_arg(const nlohmann::json& args, const char* key);
std::optional<std::string> optional_string_arg(const nlohmann::json& args, const char* key);
bool bool_option(const nlohmann::json& args, const char* key, bool fallback);

}  // namespace quarvel::shell
