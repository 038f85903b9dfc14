// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Parsed JSON values (a command's arguments) and the source that reads records
// from them. The parser keeps integers too wide for 64 bits with their digits, so
// that a reader can name them as written; nlohmann's own parser makes them floats.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_source.h"

namespace quarvel::json_read {

// Parses like nlohmann::json::parse (and throws its parse errors), but an integer
// literal beyond the 64-bit range becomes a wide integer (below).
nlohmann::json parse_json(std::string_view text);

// A wide integer is held as a binary value of its own subtype carrying its digits;
// the JSON text parser never makes binary values.
std::optional<std::string_view> wide_integer_digits(const nlohmann::json& value);
// The tree as nlohmann's own parser builds it, each wide integer the nearest double:
// for a tree passed on as JSON text (an event's payload), which must hold numbers.
nlohmann::json without_wide_integers(nlohmann::json value);

class TreeSource {
 public:
  explicit TreeSource(const nlohmann::json& root) : next_(&root) {}

  Read<ValueKind> peek() const;
  Read<void> null();
  Read<bool> boolean();
  Read<Number> number();
  Read<std::string> string();
  Read<void> begin_object();
  Read<bool> next_member(std::string& key, bool first);
  Read<void> begin_array();
  Read<bool> next_element(bool first);
  // The next value is passed over without being looked at.
  Read<void> skip_value() { return {}; }

  // Values read from a tree have no place to report.
  std::string failure(std::string_view message) const { return std::string(message); }

 private:
  struct Open {
    const nlohmann::json* container;
    nlohmann::json::const_iterator at;
  };
  std::vector<Open> open_;  // as deep as the record being read, never deeper
  const nlohmann::json* next_;
};

}  // namespace quarvel::json_read
