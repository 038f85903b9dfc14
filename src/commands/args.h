// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading a command's arguments from its request, by camelCase key. The first
// missing or unreadable argument rejects the request with the shell's text
//   invalid args `{key}` for command `{command}`: {cause}
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_args.h"
#include "base/json_read.h"
#include "commands/answers.h"
#include "base/command_request.h"

namespace quarvel {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);

namespace args_detail {
Answer reject(const CommandRequest& request, std::string_view key, std::string_view cause);
Answer bytes_payload(const CommandRequest& request, std::string_view key);
Answer missing(const CommandRequest& request, std::string_view key);
inline Answer refusal(const CommandRequest& request, std::string_view key, const json_read::ArgFailure& failure) {
  return failure.missing ? missing(request, key) : reject(request, key, failure.cause);
}
}  // namespace args_detail

// A required argument: a missing key fails; null goes to the type rule (and fails).
template <class T>
std::expected<T, Answer> required_arg(const CommandRequest& request, std::string_view key) {
  if (request.bytes_payload) return std::unexpected(args_detail::bytes_payload(request, key));
  auto read = json_read::read_required_arg<T>(request.args, key);
  if (!read) return std::unexpected(args_detail::refusal(request, key, read.error()));
  return std::move(*read);
}

// An optional argument: a missing key or null is absent.
template <class T>
std::expected<std::optional<T>, Answer> optional_arg(const CommandRequest& request, std::string_view key) {
  if (request.bytes_payload) return std::unexpected(args_detail::bytes_payload(request, key));
  auto read = json_read::read_optional_arg<T>(request.args, key);
  if (!read) return std::unexpected(args_detail::refusal(request, key, read.error()));
  return std::move(*read);
}

// Path arguments: strings, each refused when it holds a NUL byte (see
// base/path_text.h), so that no file is opened under a name other than the one
// that was checked.
std::expected<std::string, Answer> required_path_arg(const CommandRequest& request, std::string_view key);
std::expected<std::optional<std::string>, Answer> optional_path_arg(const CommandRequest& request,
                                                                    std::string_view key);
std::expected<std::vector<std::string>, Answer> required_path_list_arg(const CommandRequest& request,
                                                                       std::string_view key);

// A workspace folder's path: a path argument that must not be empty.
std::expected<std::string, Answer> required_workspace_arg(const CommandRequest& request, std::string_view key);
std::expected<std::optional<std::string>, Answer> optional_workspace_arg(const CommandRequest& request,
                                                                         std::string_view key);

}  // namespace quarvel

// Binds `var` to an argument, or returns the rejection Answer from the enclosing
// command (a TaskCommand or StoreCommand).
#define QV_ARG(var, expr)                                                                    \
  auto QV_CONCAT(qv_arg_, __LINE__) = (expr);                                                \
  if (!QV_CONCAT(qv_arg_, __LINE__)) return std::move(QV_CONCAT(qv_arg_, __LINE__).error()); \
  auto var = std::move(*QV_CONCAT(qv_arg_, __LINE__)) /* NOLINT(bugprone-macro-parentheses): a declared name */
