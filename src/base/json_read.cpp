// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/json_read.h"

#include <algorithm>
#include <charconv>
#include <cfloat>
#include <cmath>

#include "base/json_write.h"
#include "base/utf8.h"

namespace quarvel::json_read {

namespace {

// Shortest round-trip text from to_chars, with ".0" added when it shows no fraction, exponent, or
// "inf"/"nan" letter: 3.0 gives "3", then "3.0", so a float never reads like an integer; 1e+20
// stays as it is.
std::string double_text(double v) {
  char text[40];
  auto end = std::to_chars(text, text + sizeof text, v).ptr;
  std::string out(text, end);
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

std::string backticked_list(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Two names are joined by " or " and more by commas: {a, b} gives "`a` or `b`", {a, b, c}
    // gives "`a`, `b`, `c`".
    if (i) out += (names.size() == 2) ? " or " : ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

// The first kQuotedCharacters characters of a refused text, and "…" when there
// were more: a message quotes enough to recognise the text, never a hostile
// megabyte of it. Whole UTF-8 sequences only.
constexpr std::size_t kQuotedCharacters = 64;
std::string quoted_prefix(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t characters = 0; end < text.size() && characters < kQuotedCharacters; ++characters)
    end += std::max<std::size_t>(1, utf8_sequence_length(text, end));
  // A last sequence cut short can carry end past the text's size, so >= takes that as the whole
  // text, with no "…".
  if (end >= text.size()) return std::string(text);
  return std::string(text.substr(0, end)) + "…";
}

}  // namespace

std::string describe(const Number& number) {
  switch (number.form) {
    case Number::Form::Unsigned: return "integer `" + std::to_string(number.unsigned_value) + "`";
    case Number::Form::Signed: return "integer `" + std::to_string(number.signed_value) + "`";
    // A Wide number fits neither 64-bit form, so its digits are quoted as they were read.
    case Number::Form::Wide: return "integer `" + std::string(number.digits) + "`";
    case Number::Form::Float: break;
  }
  return "floating point `" + double_text(number.float_value) + "`";
}

std::string describe_string(std::string_view text) { return "string " + json_string_text(quoted_prefix(text)); }

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return "invalid type: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return "invalid value: " + std::string(unexpected) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string unknown_field_list(std::span<const std::string_view> names) {
  // No names gives a fixed text; one or two are listed bare; three or more get "one of " in front.
  if (names.empty()) return "there are no variants";
  if (names.size() <= 2) return backticked_list(names);
  return "one of " + backticked_list(names);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return "unknown variant `" + quoted_prefix(name) + "`, expected " + unknown_field_list(names);
}

namespace detail {

float to_f32(double value) {
  // Nearest float; beyond the float range (past the half-way point above FLT_MAX)
  // an infinity of the value's sign, never an undefined conversion.
  const double limit = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
  if (value >= limit) return INFINITY;
  if (value <= -limit) return -INFINITY;
  // Values between FLT_MAX and the half-way point round down to FLT_MAX, which keeps the cast
  // below within range.
  if (value > FLT_MAX) return FLT_MAX;
  if (value < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(value);
}

}  // namespace detail

}  // namespace quarvel::json_read
