/*
 * Reads a JSON byte array in one forward pass of a pointer, refusing at the first character out of
 * place. Each element is at most three decimal digits, and whitespace is allowed around brackets,
 * elements and commas.
 */
#include "shell/byte_array.h"

namespace quarvel::shell {

namespace {
bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
}  // namespace

std::optional<std::vector<std::uint8_t>> parse_byte_array_json(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  auto skip = [&] {
    while (p < end && is_space(*p)) ++p;
  };
  skip();
  if (p == end || *p != '[') return std::nullopt;
  ++p;
  std::vector<std::uint8_t> out;
  // A rough guess at the element count; the vector still grows past it when needed.
  out.reserve(text.size() / 3 + 1);
  skip();
  if (p < end && *p == ']') {
    ++p;
    skip();
    return p == end ? std::optional(std::move(out)) : std::nullopt;
  }
  while (true) {
    if (p < end && is_space(*p)) skip();
    // Characters below '0' wrap to large values in the unsigned char cast, so one comparison tests
    // for a digit. This also refuses a trailing comma, as in "[1,]".
    if (p == end || static_cast<unsigned char>(*p - '0') > 9) return std::nullopt;
    unsigned v = static_cast<unsigned>(*p++ - '0');
    if (p < end && static_cast<unsigned char>(*p - '0') <= 9) {
      if (v == 0) return std::nullopt;  // leading zero
      v = v * 10 + static_cast<unsigned>(*p++ - '0');
      if (p < end && static_cast<unsigned char>(*p - '0') <= 9) {
        v = v * 10 + static_cast<unsigned>(*p++ - '0');
        // A three-digit value over 255 such as 256, or a fourth digit, is refused. "[0,255]" gives
        // {0,255}, while "[01]" is refused at the leading zero.
        if (v > 255 || (p < end && static_cast<unsigned char>(*p - '0') <= 9)) return std::nullopt;
      }
    }
    out.push_back(static_cast<std::uint8_t>(v));
    if (p < end && *p == ',') {  // the common case: no spaces
      ++p;
      continue;
    }
    skip();
    if (p == end) return std::nullopt;
    if (*p == ',') {
      ++p;
      continue;
    }
    if (*p != ']') return std::nullopt;
    ++p;
    skip();
    if (p != end) return std::nullopt;
    return out;
  }
}

}  // namespace quarvel::shell
