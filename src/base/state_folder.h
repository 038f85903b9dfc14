// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The folder inside a workspace where the program keeps its state (the state
// document, backups, the batch manifest and caches): the workspace writes there, and
// the shell's folder watch leaves it out.
#include <string_view>

namespace quarvel {

inline constexpr std::string_view kStateDirName = ".quarvel";

}  // namespace quarvel
