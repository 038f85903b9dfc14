// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The JSON writer of every record: records are built as ordered_json from their
// tables (base/json_record.h, keys in declared order) and dumped compact or pretty.
// 32-bit floats go in as the double whose shortest text is the float's shortest
// round-trip text (0.85, 4.0).
#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/json_record.h"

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

namespace json_read {
// Types with a writing rule of their own (a variant carrying data, say): specialise,
// beside the type's reading rule, with `static OrderedJson write(const T&)`.
template <class T>
struct CustomWriter;
}  // namespace json_read

// `value` as JSON: bool, integers, double and std::string as they are, float by json_f32,
// std::optional as null when absent, enumerations by name, records by their tables
// (an absent member left out where its field says so), maps with string keys as
// objects, and other sequences (vectors, arrays) as arrays.
template <class T>
OrderedJson json_of(const T& value);

// The compact text of json_of(value).
template <class T>
std::string record_json(const T& value) {
  return to_compact_json(json_of(value));
}

namespace json_write_detail {

template <class T, class = void>
struct has_custom_writer : std::false_type {};
template <class T>
struct has_custom_writer<T, std::void_t<decltype(&json_read::CustomWriter<T>::write)>> : std::true_type {};

template <class T, class F>
void write_field(OrderedJson& object, const T& record, const F& field) {
  const auto& member = record.*(field.member);
  if constexpr (json_read::is_optional<std::remove_cvref_t<decltype(member)>>::value)
    if (field.left_out_when_absent && !member) return;
  append_member(object, std::string(field.key), json_of(member));
}

}  // namespace json_write_detail

template <class T>
OrderedJson json_of(const T& value) {
  if constexpr (json_write_detail::has_custom_writer<T>::value) {
    return json_read::CustomWriter<T>::write(value);
  } else if constexpr (std::is_same_v<T, float>) {
    return json_f32(value);
  } else if constexpr (std::is_same_v<T, double> || std::is_integral_v<T> || std::is_same_v<T, std::string>) {
    return OrderedJson(value);
  } else if constexpr (json_read::is_optional<T>::value) {
    return value ? json_of(*value) : OrderedJson(nullptr);
  } else if constexpr (json_read::is_enumeration<T>::value) {
    return OrderedJson(std::string(json_read::enum_name(value)));
  } else if constexpr (json_read::is_record<T>::value) {
    OrderedJson object = OrderedJson::object();
    std::apply([&](const auto&... field) { (json_write_detail::write_field(object, value, field), ...); },
               json_read::RecordTraits<T>::fields());
    return object;
  } else if constexpr (requires { typename T::mapped_type; }) {
    // The map's keys are unique, so each is appended without a search.
    OrderedJson object = OrderedJson::object();
    for (const auto& [key, member] : value) append_member(object, key, json_of(member));
    return object;
  } else {
    OrderedJson array = OrderedJson::array();
    for (const auto& element : value) array.push_back(json_of(element));
    return array;
  }
}

// Bytes as a JSON array of decimal numbers without spaces: [137,80,78,71].
// Written directly: preview answers are megabytes.
std::string byte_array_json(std::span<const std::uint8_t> bytes);

}  // namespace quarvel
