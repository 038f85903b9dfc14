// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/json_text_source.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "base/app_error.h"
#include "base/utf8.h"

namespace quarvel::json_read {

namespace {

// A text that starts with this mark fails at its first byte, since peek takes no whitespace but
// the four JSON bytes; found_at names the mark so that the message says what stands there.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// What stands at `at`, for a syntax error.
std::string found_at(std::string_view text, std::size_t at) {
  // At or past the end of the text there is no byte to show, as for a truncated text.
  if (at >= text.size()) return "end of input";
  if (text.substr(at).starts_with(kByteOrderMark)) return "a byte-order mark";
  const auto c = static_cast<unsigned char>(text[at]);
  // Printable ASCII other than space is quoted as itself, e.g. `}`; space, control bytes and bytes
  // from 0x7F up are shown in hex, e.g. "byte 0x0A" for a line feed.
  if (c > 0x20 && c < 0x7f) return fmt::format("`{}`", static_cast<char>(c));
  return fmt::format("byte 0x{:02X}", c);
}

// A number literal too long to quote whole in a message is cut short.
std::string quoted_literal(std::string_view literal) {
  // A literal of 100 digits shows its first 40 characters, an ellipsis and "(100 characters)".
  constexpr std::size_t kShown = 40;
  if (literal.size() <= kShown) return fmt::format("`{}`", literal);
  return fmt::format("`{}…` ({} characters)", literal.substr(0, kShown), literal.size());
}

// For a literal whose conversion to double is out of range: whether its magnitude
// is at least 1 (an overflow) rather than below it (an underflow, which reads as 0).
bool at_least_one(std::string_view literal) {
  // Only called on a literal that number() has already scanned, so after the optional minus every
  // byte follows the JSON number grammar.
  std::size_t i = literal.starts_with('-') ? 1 : 0;
  const std::size_t int_start = i;
  while (i < literal.size() && is_digit(literal[i])) ++i;
  const std::size_t int_length = i - int_start;
  // Decimal exponent of the first significant digit, before the exponent part.
  std::int64_t lead = INT64_MIN;
  // The first nonzero integer digit fixes the leading exponent: in "250" it is the first digit, so
  // lead is 2.
  for (std::size_t k = 0; k < int_length; ++k)
    if (literal[int_start + k] != '0') {
      lead = static_cast<std::int64_t>(int_length - k - 1);
      break;
    }
  if (i < literal.size() && literal[i] == '.') {
    // Reached with lead still unset only when the integer part was all zeros; the first nonzero
    // fraction digit at place p gives -p, e.g. "0.05" gives -2.
    const std::size_t frac_start = ++i;
    for (; i < literal.size() && is_digit(literal[i]); ++i)
      if (lead == INT64_MIN && literal[i] != '0') lead = -static_cast<std::int64_t>(i - frac_start + 1);
  }
  std::int64_t exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    const bool negative = i < literal.size() && literal[i] == '-';
    if (i < literal.size() && (literal[i] == '-' || literal[i] == '+')) ++i;
    // The cap keeps exponent * 10 + 9 far inside 64 bits however many exponent digits follow, and
    // any capped exponent is already far beyond the double range.
    for (; i < literal.size(); ++i)
      exponent = std::min<std::int64_t>(exponent * 10 + (literal[i] - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  // An unset lead means every digit was zero, a zero value, which is never an overflow. "1e400"
  // gives 0 + 400 ≥ 0, an overflow; "1e-400" gives -400, an underflow.
  return lead != INT64_MIN && lead + exponent >= 0;
}

// Encodes one code point in one to four bytes chosen by its range, e.g. U+00E9 as 0xC3 0xA9. The
// callers pass at most 0x10FFFF and never a surrogate, because string_into refuses lone ones
// first.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string TextSource::failure(std::string_view message) const {
  const std::size_t at = std::min(stop_, text_.size());
  const std::string_view before = text_.substr(0, at);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t newline = before.rfind('\n');
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  return fmt::format("{} at line {} column {}", message, line, at - line_start + 1);
}

void TextSource::skip_whitespace() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

// Moves stop_ to the offending byte, so the message points there and not at the last byte read.
std::unexpected<std::string> TextSource::syntax_error(std::size_t at, std::string_view message) {
  stop_ = at;
  return std::unexpected(failure(fmt::format("syntax error: {}", message)));
}

// At the end of the input the place is the text's size, just past its last byte.
std::unexpected<std::string> TextSource::unexpected_at(std::size_t at, std::string_view expected) {
  if (at >= text_.size())
    return syntax_error(text_.size(), fmt::format("unexpected end of input, expected {}", expected));
  return syntax_error(at, fmt::format("expected {}, found {}", expected, found_at(text_, at)));
}

// Decides the kind from one byte and consumes only whitespace, so a reader may still call any
// reading method; for "nope" it answers Null, and null() then refuses the word. stop_ moves to the
// value's first byte, so a reading rule's failure about it points there.
Read<ValueKind> TextSource::peek() {
  skip_whitespace();
  if (pos_ >= text_.size()) return unexpected_at(pos_, "a value");
  stop_ = pos_;
  switch (text_[pos_]) {
    case '{': return ValueKind::Object;
    case '[': return ValueKind::Array;
    case '"': return ValueKind::String;
    case 't':
    case 'f': return ValueKind::Boolean;
    case 'n': return ValueKind::Null;
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return ValueKind::Number;
      return unexpected_at(pos_, "a value");
  }
}

// Matches the word's bytes only, failing at the first byte that differs or at the end of the text.
// On success stop_ is the word's last byte.
Read<void> TextSource::literal(std::string_view word) {
  for (std::size_t k = 0; k < word.size(); ++k)
    if (pos_ + k >= text_.size() || text_[pos_ + k] != word[k])
      return syntax_error(std::min(pos_ + k, text_.size()), fmt::format("invalid literal, expected `{}`", word));
  pos_ += word.size();
  stop_ = pos_ - 1;
  return {};
}

Read<void> TextSource::null() {
  skip_whitespace();
  return literal("null");
}

Read<bool> TextSource::boolean() {
  skip_whitespace();
  if (at('t')) {
    QV_CHECK(literal("true"));
    return true;
  }
  if (at('f')) {
    QV_CHECK(literal("false"));
    return false;
  }
  return unexpected_at(pos_, "a boolean");
}

// Scans the JSON grammar: an optional minus, a lone 0 or a run of digits, then an optional
// fraction and an optional exponent, each needing at least one digit.
Read<Number> TextSource::number() {
  skip_whitespace();
  const std::size_t start = pos_;
  std::size_t i = pos_;
  auto digits = [&] {
    while (i < text_.size() && is_digit(text_[i])) ++i;
  };
  const bool negative = i < text_.size() && text_[i] == '-';
  if (negative) ++i;
  if (i >= text_.size() || !is_digit(text_[i])) return unexpected_at(i, "a digit");
  // A leading zero takes no more digits: in "012" the number ends after the 0 and "12" is left to
  // whatever reads next.
  if (text_[i] == '0')
    ++i;
  else
    digits();
  bool integral = true;
  if (i < text_.size() && text_[i] == '.') {
    integral = false;
    if (++i >= text_.size() || !is_digit(text_[i])) return unexpected_at(i, "a digit");
    digits();
  }
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    integral = false;
    if (++i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (i >= text_.size() || !is_digit(text_[i])) return unexpected_at(i, "a digit");
    digits();
  }
  pos_ = i;
  stop_ = i - 1;
  const std::string_view literal = text_.substr(start, i - start);

  Number number;
  // An integer reads its magnitude as uint64. A non-negative one that fits is Unsigned. A negative
  // one up to 2^63 is Signed, and exactly 2^63 maps straight to INT64_MIN, since negating it as
  // int64 would overflow: "-9223372036854775808" gives INT64_MIN. Anything larger, such as
  // "18446744073709551616", is Wide and keeps its text.
  if (integral) {
    const std::string_view magnitude = literal.substr(negative ? 1 : 0);
    std::uint64_t value = 0;
    const auto parsed = std::from_chars(magnitude.data(), magnitude.data() + magnitude.size(), value);
    constexpr std::uint64_t kSignedLimit = std::uint64_t{1} << 63;
    if (parsed.ec == std::errc{} && !negative) {
      number.form = Number::Form::Unsigned;
      number.unsigned_value = value;
      return number;
    }
    if (parsed.ec == std::errc{} && value <= kSignedLimit) {
      number.form = Number::Form::Signed;
      number.signed_value = value == kSignedLimit ? INT64_MIN : -static_cast<std::int64_t>(value);
      return number;
    }
    number.form = Number::Form::Wide;
    number.digits = literal;
  } else {
    number.form = Number::Form::Float;
  }
  // Wide and Float both get the nearest double. When from_chars reports out of range, value is
  // left as it was, so an underflow is set here to zero with its sign: "-1e-400" reads as -0.0,
  // while "1e400" is refused.
  double value = 0;
  const auto parsed = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  if (parsed.ec == std::errc::result_out_of_range) {
    if (at_least_one(literal))
      return std::unexpected(
          failure(fmt::format("number overflow: {} is beyond the range of a 64-bit float", quoted_literal(literal))));
    value = negative ? -0.0 : 0.0;
  }
  number.float_value = value;
  return number;
}

// Reads four hex digits starting at `at`; `c | 0x20` folds upper case to lower, so "00E9" and
// "00e9" both give 0xE9.
Read<std::uint32_t> TextSource::hex_escape(std::size_t at) {
  if (at + 4 > text_.size()) return syntax_error(text_.size(), "unexpected end of input in a string");
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const char c = text_[at + k];
    if (!is_hex(c))
      return syntax_error(at + k, fmt::format("expected a hexadecimal digit, found {}", found_at(text_, at + k)));
    value = value * 16 + static_cast<std::uint32_t>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return value;
}

// Copies each run of plain ASCII in one append and stops at a quote, a backslash, a control byte
// or a non-ASCII byte. `out` is cleared first, so scratch_ can be reused from one call to the
// next.
Read<void> TextSource::string_into(std::string& out) {
  skip_whitespace();
  if (!at('"')) return unexpected_at(pos_, "a string");
  out.clear();
  std::size_t i = pos_ + 1;
  for (;;) {
    const std::size_t run = i;
    while (i < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[i]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++i;
    }
    out.append(text_.data() + run, i - run);
    if (i >= text_.size()) return syntax_error(text_.size(), "unexpected end of input in a string");
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '"') {
      stop_ = i;
      pos_ = i + 1;
      return {};
    }
    if (c < 0x20) return syntax_error(i, fmt::format("control character U+{:04X} in a string must be escaped", c));
    // A zero length means the sequence is refused; otherwise the whole sequence is copied
    // unchanged.
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text_, i);
      if (length == 0) return syntax_error(i, "invalid UTF-8 in a string");
      out.append(text_.substr(i, length));
      i += length;
      continue;
    }
    // A backslash.
    if (i + 1 >= text_.size()) return syntax_error(text_.size(), "unexpected end of input in a string");
    const char escape = text_[i + 1];
    switch (escape) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        QV_TRY(unit, hex_escape(i + 2));
        std::uint32_t code_point = unit;
        if (unit >= 0xDC00 && unit <= 0xDFFF)
          return syntax_error(i, fmt::format("lone surrogate U+{:04X} in a string", unit));
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          // The bounds test keeps both indexes inside the text; hex_escape checks the four digits
          // after them.
          const bool paired = i + 7 < text_.size() && text_[i + 6] == '\\' && text_[i + 7] == 'u';
          if (!paired) return syntax_error(i, fmt::format("lone surrogate U+{:04X} in a string", unit));
          QV_TRY(low, hex_escape(i + 8));
          if (low < 0xDC00 || low > 0xDFFF)
            return syntax_error(i, fmt::format("lone surrogate U+{:04X} in a string", unit));
          code_point = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        append_utf8(out, code_point);
        i += 4;
        break;
      }
      default:
        return syntax_error(i + 1,
                            fmt::format("invalid escape in a string: `\\` followed by {}", found_at(text_, i + 1)));
    }
    i += 2;
  }
}

Read<std::string> TextSource::string() {
  std::string out;
  QV_CHECK(string_into(out));
  return out;
}

Read<void> TextSource::open_bracket(char bracket) {
  skip_whitespace();
  if (!at(bracket)) return unexpected_at(pos_, fmt::format("`{}`", bracket));
  // stop_ is the bracket and pos_ the byte after it.
  stop_ = pos_++;
  return {};
}

bool TextSource::close_bracket(char bracket) {
  skip_whitespace();
  if (!at(bracket)) return false;
  stop_ = pos_++;
  return true;
}

Read<void> TextSource::begin_object() { return open_bracket('{'); }

// The closing brace is tried first, so an empty object and the end of a full one both give false.
// A trailing comma, as in `{"a":1,}`, fails expecting a string key.
Read<bool> TextSource::next_member(std::string& key, bool first) {
  if (close_bracket('}')) return false;
  if (!first) {
    if (!at(',')) return unexpected_at(pos_, "`,` or `}`");
    ++pos_;
    skip_whitespace();
  }
  if (!at('"')) return unexpected_at(pos_, first ? "a string key or `}`" : "a string key");
  QV_CHECK(string_into(key));
  // A failure about this member is placed at its key.
  const std::size_t key_end = stop_;
  skip_whitespace();
  if (!at(':')) return unexpected_at(pos_, "`:`");
  ++pos_;
  // The colon is consumed but stop_ goes back to the key's closing quote; peek later moves it to
  // the value.
  stop_ = key_end;
  return true;
}

Read<void> TextSource::begin_array() { return open_bracket('['); }

// A trailing comma, as in `[1,]`, is consumed here, and the next peek fails at `]` expecting a
// value.
Read<bool> TextSource::next_element(bool first) {
  if (close_bracket(']')) return false;
  if (!first) {
    if (!at(',')) return unexpected_at(pos_, "`,` or `]`");
    stop_ = pos_++;
  }
  return true;
}

// Each value is checked fully as it is read. For "[1,[2]]": the outer array is pushed, 1 is read,
// the comma keeps the outer array open, the inner array is pushed, 2 is read, and then each `]`
// pops one level until the stack is empty. An empty container counts as one whole value.
Read<void> TextSource::skip_value() {
  // The containers opened so far, innermost last (true for an object): a heap
  // stack, so that no depth of nesting reaches the call stack.
  std::vector<bool> open;
  for (;;) {
    QV_TRY(kind, peek());
    switch (kind) {
      case ValueKind::Object: {
        QV_CHECK(begin_object());
        // next_member also reads the key and the colon, so the next peek lands on the member's
        // value.
        QV_TRY(has_member, next_member(scratch_, true));
        if (has_member) {
          open.push_back(true);
          continue;
        }
        break;
      }
      case ValueKind::Array: {
        QV_CHECK(begin_array());
        QV_TRY(has_element, next_element(true));
        if (has_element) {
          open.push_back(false);
          continue;
        }
        break;
      }
      case ValueKind::String: QV_CHECK(string_into(scratch_)); break;
      case ValueKind::Number: QV_CHECK(number()); break;
      case ValueKind::Boolean: QV_CHECK(boolean()); break;
      case ValueKind::Null: QV_CHECK(null()); break;
    }
    // A whole value was read: close every container that it completed.
    for (;;) {
      if (open.empty()) return {};
      QV_TRY(more, open.back() ? next_member(scratch_, false) : next_element(false));
      if (more) break;
      open.pop_back();
    }
  }
}

// Whitespace is skipped first, so the view starts at the value's first byte; it ends right after
// the value's last byte, as the readers consume nothing after a value. `  {"a":1} ` gives
// `{"a":1}`.
Read<std::string_view> TextSource::raw_value() {
  skip_whitespace();
  const std::size_t start = pos_;
  QV_CHECK(skip_value());
  return text_.substr(start, pos_ - start);
}

Read<void> TextSource::end() {
  skip_whitespace();
  if (pos_ < text_.size())
    return syntax_error(pos_, fmt::format("expected end of input, found {}", found_at(text_, pos_)));
  return {};
}

}  // namespace quarvel::json_read
