#pragma once
// Well-formed UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
#include <string>
#include <string_view>

namespace quarvel {

bool is_valid_utf8(std::string_view text);

// The text with each byte that starts no well-formed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace quarvel
