// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/args.h"

#include <fmt/format.h>

#include "base/path_text.h"

namespace quarvel {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

namespace args_detail {

// Every argument failure becomes a shell error answer carrying this key and the command's name.
Answer reject(const CommandRequest& request, std::string_view key, std::string_view cause) {
  return shell_error_answer(invalid_args_text(key, request.name, cause));
}

// A request carrying bytes has no JSON arguments, so reading any key from it fails this way.
Answer bytes_payload(const CommandRequest& request, std::string_view key) {
  return reject(request, key,
                fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                            request.name, key));
}

Answer missing(const CommandRequest& request, std::string_view key) {
  return reject(request, key, fmt::format("command {} missing required key {}", request.name, key));
}

}  // namespace args_detail

namespace {

// The request's rejection when one of `texts` holds a NUL byte.
std::optional<Answer> refuse_nul(const CommandRequest& request, std::string_view key,
                                 std::span<const std::string> texts) {
  // The first text holding a NUL rejects the whole request, and the cause quotes that text.
  for (const std::string& text : texts)
    if (holds_nul(text)) return args_detail::reject(request, key, nul_path_failure(text));
  return std::nullopt;
}

// The request's rejection when a workspace folder's path is empty: it would name the
// process's current folder, which the user never chose.
std::optional<Answer> refuse_empty_workspace(const CommandRequest& request, std::string_view key,
                                             const std::string& text) {
  // Only the empty text is refused here; any other text passes.
  if (!text.empty()) return std::nullopt;
  return args_detail::reject(request, key, json_read::invalid_value("empty string", "the path of a workspace folder"));
}

}  // namespace

std::expected<std::string, Answer> required_path_arg(const CommandRequest& request, std::string_view key) {
  // A missing or unreadable argument passes its rejection through unchanged; the NUL check runs
  // only on a text that was read.
  auto text = required_arg<std::string>(request, key);
  if (text)
    if (auto refused = refuse_nul(request, key, std::span(&*text, 1))) return std::unexpected(std::move(*refused));
  return text;
}

std::expected<std::optional<std::string>, Answer> optional_path_arg(const CommandRequest& request,
                                                                    std::string_view key) {
  auto text = optional_arg<std::string>(request, key);
  // An absent argument (missing or null) is returned as absent, with no check.
  if (text && *text)
    if (auto refused = refuse_nul(request, key, std::span(&**text, 1))) return std::unexpected(std::move(*refused));
  return text;
}

std::expected<std::vector<std::string>, Answer> required_path_list_arg(const CommandRequest& request,
                                                                       std::string_view key) {
  // A single element holding a NUL refuses the whole list.
  auto texts = required_arg<std::vector<std::string>>(request, key);
  if (texts)
    if (auto refused = refuse_nul(request, key, *texts)) return std::unexpected(std::move(*refused));
  return texts;
}

std::expected<std::string, Answer> required_workspace_arg(const CommandRequest& request, std::string_view key) {
  // The NUL check runs first, so "" gets the empty-workspace cause, while a text with a NUL gets
  // the NUL cause.
  auto text = required_path_arg(request, key);
  if (text)
    if (auto refused = refuse_empty_workspace(request, key, *text)) return std::unexpected(std::move(*refused));
  return text;
}

std::expected<std::optional<std::string>, Answer> optional_workspace_arg(const CommandRequest& request,
                                                                         std::string_view key) {
  auto text = optional_path_arg(request, key);
  // An absent workspace is allowed; a present but empty one is refused.
  if (text && *text)
    if (auto refused = refuse_empty_workspace(request, key, **text)) return std::unexpected(std::move(*refused));
  return text;
}

}  // namespace quarvel
