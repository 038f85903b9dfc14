// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Fatal start-up failures: "message: cause" on the error stream, then exit code 101.
#include <string_view>

namespace quarvel::app {

inline constexpr int kFatalExitCode = 101;

[[noreturn]] void fatal(std::string_view message, std::string_view cause);
// One line without a cause.
[[noreturn]] void fatal_line(std::string_view line);

}  // namespace quarvel::app
