// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Standard padded base64 of bytes, as the page sends a file's bytes to a command and
// minisign and the configuration write keys and signatures.
#include <cstdint>
#include <string>
#include <string_view>

namespace quarvel::testing {

inline std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::uint32_t group = std::uint32_t(std::uint8_t(bytes[at])) << 16;
    if (at + 1 < bytes.size()) group |= std::uint32_t(std::uint8_t(bytes[at + 1])) << 8;
    if (at + 2 < bytes.size()) group |= std::uint8_t(bytes[at + 2]);
    for (std::size_t i = 0; i < 4; ++i)
      text.push_back(at + i <= bytes.size() ? kAlphabet[(group >> (18 - 6 * i)) & 63] : '=');
  }
  return text;
}

}  // namespace quarvel::testing
