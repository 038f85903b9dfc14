// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
namespace quarvel::app {

// Puts the application together and runs it; never returns.
[[noreturn]] void run();

}  // namespace quarvel::app
