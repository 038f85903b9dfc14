// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/base64.h"

#include <array>

namespace quarvel {

namespace {

constexpr std::uint8_t kNotBase64 = 0xff;

// Built at compile time: the 64 alphabet characters map to their index and every other byte, '='
// included, to kNotBase64, so padding inside the text is rejected.
constexpr std::array<std::uint8_t, 256> kValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotBase64);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = std::uint8_t(i);
  return values;
}();

std::size_t padding_of(std::string_view text) {
  if (text.ends_with("==")) return 2;
  return text.ends_with('=') ? 1 : 0;
}

}  // namespace

std::size_t base64_decoded_size(std::string_view text) {
  const std::size_t whole = text.size() / 4 * 3;
  // Example: "QQ==" is 4 long with padding 2, so 3 − 2 = 1 byte; a length that is not a multiple
  // of four gets no padding deduction.
  return text.size() % 4 == 0 ? whole - padding_of(text) : whole;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, std::size_t max_size) {
  if (text.size() % 4 != 0) return std::nullopt;
  const std::size_t size = base64_decoded_size(text);
  // The cap is checked before reserve, so an oversized text allocates nothing; empty text passes
  // and decodes to no bytes.
  if (size > max_size) return std::nullopt;
  const std::size_t padding = padding_of(text);
  std::vector<std::uint8_t> out;
  out.reserve(size);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    const std::size_t digits = last ? 4 - padding : 4;
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      std::uint8_t value = 0;
      if (i < digits) {
        value = kValues[static_cast<unsigned char>(text[at + i])];
        if (value == kNotBase64) return std::nullopt;
      }
      // Missing digits of a padded group count as zero, leaving 24 bits from which one to three
      // bytes are taken.
      group = group << 6 | value;
    }
    // The bits below the last whole byte of a padded group are zero as written.
    if ((padding == 1 && last && (group & 0xff) != 0) || (padding == 2 && last && (group & 0xffff) != 0))
      return std::nullopt;
    out.push_back(std::uint8_t(group >> 16));
    if (digits > 2) out.push_back(std::uint8_t(group >> 8));
    if (digits > 3) out.push_back(std::uint8_t(group));
  }
  return out;
}

}  // namespace quarvel
