#pragma once
// Paths arrive as text: from the page's arguments and from files such as the batch
// manifest. The system reads a path only up to its first NUL byte, so a text holding
// one would be checked as a whole and then used cut short; such a text names no file.
#include <string_view>

namespace quarvel {

inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace quarvel
