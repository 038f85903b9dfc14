// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A JSON text read in one pass, for the records of the files this program keeps.
// Strict JSON: whitespace is space, tab, line feed and carriage return only (a
// byte-order mark is not), strings are well-formed UTF-8 without raw control
// characters or lone surrogates, and a number beyond the 64-bit float range is
// refused wherever it stands. Every failure ends with the place where reading
// stopped, " at line L column C" (both from 1; C counts bytes).
#include <cstddef>
#include <string>
#include <string_view>

#include "base/json_source.h"

namespace quarvel::json_read {

class TextSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}

  Read<ValueKind> peek();
  Read<void> null();
  Read<bool> boolean();
  Read<Number> number();
  Read<std::string> string();
  Read<void> begin_object();
  // The next member's key into `key`; false once the closing brace is read.
  Read<bool> next_member(std::string& key, bool first);
  Read<void> begin_array();
  // Whether another element follows; false once the closing bracket is read.
  Read<bool> next_element(bool first);
  Read<void> skip_value();
  // Reads the next value whole, as skip_value does, and gives its text.
  Read<std::string_view> raw_value();
  // Nothing but whitespace is left.
  Read<void> end();

  std::string failure(std::string_view message) const;

 private:
  void skip_whitespace();
  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  // After whitespace: the opening bracket, or a failure expecting it.
  Read<void> open_bracket(char bracket);
  // After whitespace: whether the closing bracket stands there (it is then read).
  bool close_bracket(char bracket);
  std::unexpected<std::string> syntax_error(std::size_t at, std::string_view message);
  std::unexpected<std::string> unexpected_at(std::size_t at, std::string_view expected);
  Read<void> literal(std::string_view word);
  Read<void> string_into(std::string& out);
  Read<std::uint32_t> hex_escape(std::size_t at);

  std::string_view text_;
  std::size_t pos_ = 0;   // next byte to read
  std::size_t stop_ = 0;  // the byte at which reading stopped, for failures
  std::string scratch_;   // keys and strings of skipped values
};

}  // namespace quarvel::json_read
