#pragma once
// Building the answers of commands.
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "base/json_write.h"
#include "commands/command_request.h"

namespace quarvel {

inline Answer ok_answer(std::string json) { return {true, std::move(json)}; }
// The application error as the JSON string of its display text.
inline Answer error_answer(const AppError& error) { return {false, json_string_text(app_error_display(error))}; }
// An error the shell raises itself: the plain text, without a prefix.
inline Answer shell_error_answer(std::string_view text) { return {false, json_string_text(text)}; }
inline Answer answer_of(const Result<std::string>& result) {
  return result ? ok_answer(*result) : error_answer(result.error());
}

// JSON texts of plain values.
inline std::string null_json() { return "null"; }
inline std::string bool_json(bool value) { return value ? "true" : "false"; }

}  // namespace quarvel
