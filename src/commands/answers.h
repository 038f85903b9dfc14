// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Building the answers of commands.
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "base/json_write.h"
#include "commands/command_request.h"
#include "commands/command_table.h"

namespace quarvel {

inline Answer ok_answer(std::string json) { return {true, std::move(json)}; }
inline Answer ok_bytes_answer(std::vector<std::uint8_t> bytes) { return {true, {}, std::move(bytes)}; }
// The application error as the JSON string of its display text.
inline Answer error_answer(const AppError& error) { return {false, json_string_text(app_error_display(error))}; }
// An error the shell raises itself: the plain text, without a prefix.
inline Answer shell_error_answer(std::string_view text) { return {false, json_string_text(text)}; }
inline Answer answer_of(Result<BodyValue> result) {
  if (!result) return error_answer(result.error());
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*result)) return ok_bytes_answer(std::move(*bytes));
  return ok_answer(std::get<std::string>(std::move(*result)));
}
// The answer's value as JSON text; a byte answer as its array of numbers.
inline std::string answer_value_json(const Answer& answer) {
  return answer.bytes ? byte_array_json(*answer.bytes) : answer.json;
}

// JSON texts of plain values.
inline std::string null_json() { return "null"; }
inline std::string bool_json(bool value) { return value ? "true" : "false"; }

}  // namespace quarvel
