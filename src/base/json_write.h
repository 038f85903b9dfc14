#pragma once
// The JSON writer of every record: records are built as ordered_json (keys in
// declared order) and dumped compact or pretty. 32-bit floats go in as the double
// whose shortest text is the float's shortest round-trip text (0.85, 4.0).
#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace quarvel {

using OrderedJson = nlohmann::ordered_json;

// The float as JSON: null when not finite, else a number printed as the float's
// shortest round-trip text, with ".0" on whole values.
OrderedJson json_f32(float value);

// Adds a member whose key is known to be new, without ordered_json's search of every
// member so far (which makes building a large object quadratic).
void append_member(OrderedJson& object, const std::string& key, OrderedJson value);

// Compact text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string to_compact_json(const OrderedJson& value);
// Two-space indented text, the layout of the files this program writes.
std::string to_pretty_json(const OrderedJson& value);

// A JSON string holding `text` (invalid UTF-8 replaced).
std::string json_string_text(std::string_view text);

// Bytes as a JSON array of decimal numbers without spaces: [137,80,78,71].
// Written directly: preview answers are megabytes.
std::string byte_array_json(std::span<const std::uint8_t> bytes);

}  // namespace quarvel
