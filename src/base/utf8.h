// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// UTF-8 checks shared by the readers of files and arguments.
#include <cstddef>
#include <string>
#include <string_view>

namespace quarvel {

// Length of the well-formed UTF-8 sequence at text[i], or 0 when it is not one
// (overlong forms, surrogates and code points beyond U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

bool is_valid_utf8(std::string_view text);

// The text with each ill-formed byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace quarvel
