// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Paths arrive as text: from the page's arguments and from files such as the batch
// manifest and the state document. The system reads a path only up to its first NUL
// byte, so a text holding one would be checked as a whole and then used cut short;
// such a text names no file.
#include <string>
#include <string_view>

namespace quarvel {

inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The reading failure for such a text, in the JSON readers' words:
//   invalid value: string "a\u0000b", expected a path without NUL bytes
std::string nul_path_failure(std::string_view text);

// The refusal of a path that lies outside what the user chose: "forbidden path: {}".
std::string forbidden_path_text(std::string_view path);

}  // namespace quarvel
