// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Building the answers of commands: the builders of base/answer.h, and the answer
// of a body's value.
#include <string>

#include "base/answer.h"
#include "commands/command_table.h"

namespace quarvel {

inline Answer answer_of(Result<BodyValue> result) {
  if (!result) return error_answer(result.error());
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&*result)) return ok_bytes_answer(std::move(*bytes));
  return ok_answer(std::get<std::string>(std::move(*result)));
}
// The answer's value as JSON text; a byte answer as its array of numbers.
inline std::string answer_value_json(const Answer& answer) {
  return answer.bytes ? byte_array_json(*answer.bytes) : answer.json;
}

}  // namespace quarvel
