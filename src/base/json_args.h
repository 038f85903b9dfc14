// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading named arguments from an object of arguments (a command's request, a
// plugin call) with the one reader of base/json_read.h. Each caller words the
// failure its own way: the commands name the key and the command, the plugins the key.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_read.h"

namespace quarvel::json_read {

// Why an argument could not be read: its key is missing (a required argument), or
// its value is not what the reader expects (`cause`, the reader's text).
struct ArgFailure {
  bool missing = false;
  std::string cause;
};

// The value under `key`, or null when the arguments have no such key (or are no object).
inline const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A required argument: a missing key fails; null goes to the type rule (and fails).
template <class T>
std::expected<T, ArgFailure> read_required_arg(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = find_arg(args, key);
  if (!value) return std::unexpected(ArgFailure{true, {}});
  auto read = json_read::read<T>(*value);
  if (!read) return std::unexpected(ArgFailure{false, std::move(read.error())});
  return std::move(*read);
}

// An optional argument: a missing key or null is absent.
template <class T>
std::expected<std::optional<T>, ArgFailure> read_optional_arg(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json* value = find_arg(args, key);
  if (!value || value->is_null()) return std::optional<T>{};
  auto read = json_read::read<T>(*value);
  if (!read) return std::unexpected(ArgFailure{false, std::move(read.error())});
  return std::optional<T>{std::move(*read)};
}

}  // namespace quarvel::json_read
