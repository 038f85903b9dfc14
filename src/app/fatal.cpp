// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quarvel::app {

// The line is built whole and written in one call, and flushed by hand because _Exit runs no
// atexit handlers or static destructors and need not flush streams.
void fatal(std::string_view message, std::string_view cause) {
  std::string line = std::string(message) + ": " + std::string(cause) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

void fatal_line(std::string_view line) {
  std::string text = std::string(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

}  // namespace quarvel::app
