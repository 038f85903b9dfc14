// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Building answers (base/command_request.h), for the commands and the shell's
// plugins alike: values as JSON text (records by their tables), bytes, and errors.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "base/command_request.h"
#include "base/json_write.h"

namespace quarvel {

// JSON texts of plain values.
inline std::string null_json() { return "null"; }
inline std::string bool_json(bool value) { return value ? "true" : "false"; }

inline Answer ok_answer(std::string json) { return {true, std::move(json)}; }
inline Answer ok_bytes_answer(std::vector<std::uint8_t> bytes) { return {true, {}, std::move(bytes)}; }
// The application error as the JSON string of its display text ("IO error: …").
inline Answer error_answer(const AppError& error) { return {false, json_string_text(app_error_display(error))}; }
// An error the shell raises itself: the plain text, without a prefix.
inline Answer shell_error_answer(std::string_view text) { return {false, json_string_text(text)}; }
// The shell's answer of an application error: its text alone.
inline Answer shell_error_answer(const AppError& error) { return shell_error_answer(error.message); }

// The JSON text of an operation's value (record_json), or its error; a Status's
// value is null.
template <class T>
Result<std::string> value_json(const Result<T>& result) {
  if (!result) return fail(result.error());
  return record_json(*result);
}
inline Result<std::string> value_json(const Status& status) {
  if (!status) return fail(status.error());
  return null_json();
}

// The answer of an operation's result: its value's JSON text, or its error, shown
// with the error's prefix by a command and as its text alone by the shell.
template <class T>
Answer answer_with(const Result<T>& result) {
  auto json = value_json(result);
  return json ? ok_answer(std::move(*json)) : error_answer(json.error());
}
template <class T>
Answer shell_answer_with(const Result<T>& result) {
  auto json = value_json(result);
  return json ? ok_answer(std::move(*json)) : shell_error_answer(json.error());
}

}  // namespace quarvel
