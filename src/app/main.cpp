// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/run.h"

namespace {
// The program takes nothing from its command line.
[[noreturn]] void program_entry() { quarvel::app::run(); }
}  // namespace

int main() { program_entry(); }
