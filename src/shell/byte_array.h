#pragma once
// Recognises the JSON text of an array of bytes ("[137,80,78,71]") so that large
// answers can travel to the page as raw bytes and be turned back into numbers there.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quarvel::shell {

// The bytes when the text is exactly an array of integers 0..255 in plain decimal
// (no sign, fraction, exponent or leading zero), commas and optional spaces between;
// nothing for any other text, so no other value is ever re-encoded.
std::optional<std::vector<std::uint8_t>> parse_byte_array_json(std::string_view text);

}  // namespace quarvel::shell
