// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/path_text.h"

#include <fmt/format.h>

#include "base/json_read.h"

namespace quarvel {

std::string nul_path_failure(std::string_view text) {
  // The cause uses the JSON readers' own wording and quoting of a string, so it reads like their
  // other value failures.
  return json_read::invalid_value(json_read::describe_string(text), "a path without NUL bytes");
}

std::string forbidden_path_text(std::string_view path) { return fmt::format("forbidden path: {}", path); }

}  // namespace quarvel
