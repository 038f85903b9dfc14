// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tables that describe records and enumerations as JSON, declared once: the
// reader (base/json_read.h) and the writer (base/json_write.h) both follow them.
// A record's table gives its name and its fields in declared order: the order of
// its array form, of missing-field reports and of the written object's keys.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace quarvel::json_read {

// Enumerations: specialise with `name` and `variants` (name, value) in declared order.
template <class E>
struct EnumTraits;

// Records: specialise with `name` and `fields()` returning a tuple of fields.
template <class T>
struct RecordTraits;

enum class FieldMode {
  Required,   // must be present (null goes to the type rule)
  Optional,   // std::optional member: missing or null gives none
  Defaulted,  // missing (or a short array) gives the default; present goes to the type rule
};

template <class T, class M>
struct Field {
  std::string_view key;
  M T::* member;
  FieldMode mode;
  M (*make_default)() = nullptr;
  // A further rule on the value read: a refusal text, or none to accept it.
  std::optional<std::string> (*check)(const M&) = nullptr;
  // Writing an absent optional member: its key with null, or no key at all.
  bool left_out_when_absent = false;
};

template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::* member) {
  return {key, member, FieldMode::Required};
}
template <class T, class M>
constexpr Field<T, M> optional(std::string_view key, M T::* member) {
  return {key, member, FieldMode::Optional};
}
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::* member, M (*make_default)()) {
  return {key, member, FieldMode::Defaulted, make_default};
}
template <class T, class M>
constexpr Field<T, M> checked(Field<T, M> field, std::optional<std::string> (*check)(const M&)) {
  field.check = check;
  return field;
}
template <class T, class M>
constexpr Field<T, M> left_out_when_absent(Field<T, M> field) {
  field.left_out_when_absent = true;
  return field;
}

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(RecordTraits<T>::name)>> : std::true_type {};
template <class T, class = void>
struct is_enumeration : std::false_type {};
template <class T>
struct is_enumeration<T, std::void_t<decltype(EnumTraits<T>::variants)>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// The name of an enumeration's value as its table gives it.
template <class E>
constexpr std::string_view enum_name(E value) {
  for (const auto& [name, v] : EnumTraits<E>::variants)
    if (v == value) return name;
  return "";
}

}  // namespace quarvel::json_read
