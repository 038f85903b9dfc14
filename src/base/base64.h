// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Standard base64 (RFC 4648: A-Z, a-z, 0-9, "+" and "/", padded with "=" to whole
// groups of four characters), as the page sends bytes and signatures carry keys.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quarvel {

// How many bytes `text` decodes to when it is base64, known from its length and
// padding alone: what a caller holds to its cap before decoding anything.
std::size_t base64_decoded_size(std::string_view text);

// The bytes of `text`; none when it is not base64 (a wrong length, a character
// outside the alphabet, padding anywhere but at the end, or bits left over that a
// writer would have set to zero) or decodes to more than `max_size` bytes.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t max_size);

}  // namespace quarvel
