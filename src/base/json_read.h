#pragma once
// The one reader of JSON values into typed records. A record is read from an
// object by key (keys visited in the object's own order; unknown keys skipped,
// missing fields reported in declared order) or from an array of its field
// values in declared order. Every failure is one text, e.g.
//   invalid type: string "3", expected f32
//   missing field `threshold`
//   invalid length 0, expected struct MergeSettings with 1 element
// Works for nlohmann::json (key-sorted) and nlohmann::ordered_json (document order).
#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarvel::json_read {

template <class T>
using Read = std::expected<T, std::string>;

// Failure texts.
std::string describe(const nlohmann::json& value);  // "null", "boolean `true`", "integer `3`", "floating point `3.5`", "string \"x\"", "map", "sequence"
std::string describe(const nlohmann::ordered_json& value);
std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
std::string unknown_field_list(std::span<const std::string_view> names);
inline constexpr std::string_view kFewerElements = "fewer elements in array";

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
  M T::*member;
  FieldMode mode;
  M (*make_default)() = nullptr;
};

template <class T, class M>
constexpr Field<T, M> required(std::string_view key, M T::*member) {
  return {key, member, FieldMode::Required};
}
template <class T, class M>
constexpr Field<T, M> optional(std::string_view key, M T::*member) {
  return {key, member, FieldMode::Optional};
}
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view key, M T::*member, M (*make_default)()) {
  return {key, member, FieldMode::Defaulted, make_default};
}

// Types with a reading rule of their own (a variant carrying data, say): specialise
// with `template <class J> static Read<T> read(const J& value)`.
template <class T>
struct CustomReader;

template <class T, class = void>
struct has_custom_reader : std::false_type {};
template <class T>
struct has_custom_reader<T, std::void_t<decltype(&CustomReader<T>::template read<nlohmann::json>)>>
    : std::true_type {};

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(RecordTraits<T>::name)>> : std::true_type {};
template <class T, class = void>
struct is_enum_read : std::false_type {};
template <class T>
struct is_enum_read<T, std::void_t<decltype(EnumTraits<T>::variants)>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_byte_array : std::false_type {};
template <std::size_t N>
struct is_byte_array<std::array<std::uint8_t, N>> : std::true_type {};

template <class T, class J>
Read<T> read(const J& value);
template <class T, class J>
Read<T> read_container(const J& value);

namespace detail {

template <class U, class J>
Read<U> read_unsigned(const J& value, std::string_view expected, std::uint64_t max) {
  if (value.is_number_unsigned()) {
    auto v = value.template get<std::uint64_t>();
    if (v > max) return std::unexpected(invalid_value("integer `" + std::to_string(v) + "`", expected));
    return static_cast<U>(v);
  }
  if (value.is_number_integer()) {
    // A value built in code may hold a non-negative integer as signed.
    const auto v = value.template get<std::int64_t>();
    if (v >= 0 && static_cast<std::uint64_t>(v) <= max) return static_cast<U>(v);
    return std::unexpected(invalid_value("integer `" + std::to_string(v) + "`", expected));
  }
  return std::unexpected(invalid_type(describe(value), expected));
}

template <class J>
Read<std::int64_t> read_i64(const J& value) {
  if (value.is_number_unsigned()) {
    auto v = value.template get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX))
      return std::unexpected(invalid_value("integer `" + std::to_string(v) + "`", "i64"));
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.template get<std::int64_t>();
  return std::unexpected(invalid_type(describe(value), "i64"));
}

float to_f32(double value);

template <class T>
std::string expecting() {
  if constexpr (std::is_same_v<T, bool>) return "a boolean";
  else if constexpr (std::is_same_v<T, std::string>) return "a string";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, float>) return "f32";
  else if constexpr (is_record<T>::value) return "struct " + std::string(RecordTraits<T>::name);
  else if constexpr (is_enum_read<T>::value) return "string or map";
  else return "a value";
}

template <class T>
std::string short_array_expecting() {
  constexpr std::size_t n = std::tuple_size_v<decltype(RecordTraits<T>::fields())>;
  return "struct " + std::string(RecordTraits<T>::name) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

template <class E, class J>
Read<E> read_enum(const J& value) {
  using Traits = EnumTraits<E>;
  std::vector<std::string_view> names;
  for (auto& [name, v] : Traits::variants) names.push_back(name);
  auto by_name = [&](std::string_view text) -> Read<E> {
    for (auto& [name, v] : Traits::variants)
      if (name == text) return v;
    return std::unexpected(unknown_variant(text, names));
  };
  if (value.is_string()) return by_name(value.template get_ref<const std::string&>());
  if (value.is_object()) {
    if (value.size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
    auto it = value.begin();
    auto variant = by_name(it.key());
    if (!variant) return variant;
    if (!it.value().is_null()) return std::unexpected(invalid_type(describe(it.value()), "unit variant"));
    return variant;
  }
  return std::unexpected(invalid_type(describe(value), "string or map"));
}

template <class T, class F, class J>
std::optional<std::string> read_field(T& out, const F& field, const J& value) {
  using M = std::remove_cvref_t<decltype(out.*(field.member))>;
  if constexpr (is_optional<M>::value) {
    if (value.is_null()) {
      out.*(field.member) = std::nullopt;
      return std::nullopt;
    }
    auto v = read<typename M::value_type>(value);
    if (!v) return std::move(v.error());
    out.*(field.member) = std::move(*v);
  } else {
    auto v = read<M>(value);
    if (!v) return std::move(v.error());
    out.*(field.member) = std::move(*v);
  }
  return std::nullopt;
}

template <class T, class J>
Read<T> read_record(const J& value) {
  auto fields = RecordTraits<T>::fields();
  constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
  T out{};
  std::array<bool, count> seen{};
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      std::optional<std::string> failure;
      bool matched = false;
      std::size_t index = 0;
      std::apply(
          [&](const auto&... field) {
            (([&] {
               if (!matched && !failure && field.key == it.key()) {
                 matched = true;
                 if (seen[index]) failure = duplicate_field(field.key);
                 else failure = read_field(out, field, it.value());
                 seen[index] = true;
               }
               ++index;
             }()),
             ...);
          },
          fields);
      if (failure) return std::unexpected(std::move(*failure));
    }
    std::optional<std::string> missing;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... field) {
          (([&] {
             if (!missing && !seen[index]) {
               if (field.mode == FieldMode::Required) missing = missing_field(field.key);
               else if (field.mode == FieldMode::Defaulted) out.*(field.member) = field.make_default();
             }
             ++index;
           }()),
           ...);
        },
        fields);
    if (missing) return std::unexpected(std::move(*missing));
    return out;
  }
  if (value.is_array()) {
    std::optional<std::string> failure;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... field) {
          (([&] {
             if (failure) return;
             if (index < value.size()) {
               failure = read_field(out, field, value[index]);
             } else if (field.mode == FieldMode::Defaulted) {
               out.*(field.member) = field.make_default();
             } else {
               failure = invalid_length(value.size(), short_array_expecting<T>());
             }
             ++index;
           }()),
           ...);
        },
        fields);
    if (failure) return std::unexpected(std::move(*failure));
    if (value.size() > count) return std::unexpected(invalid_length(value.size(), kFewerElements));
    return out;
  }
  return std::unexpected(invalid_type(describe(value), expecting<T>()));
}

}  // namespace detail

// Reads one value as T: bool, std::string, u8/u32/u64/i64, float (32-bit, from any
// number), std::optional<U> (null gives none), std::vector<U>, std::map<std::string, U>,
// std::array<std::uint8_t, N> (a tuple of N bytes), enumerations and records.
template <class T, class J>
Read<T> read(const J& value) {
  if constexpr (has_custom_reader<T>::value) {
    return CustomReader<T>::read(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (value.is_boolean()) return value.template get<bool>();
    return std::unexpected(invalid_type(describe(value), "a boolean"));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (value.is_string()) return value.template get<std::string>();
    return std::unexpected(invalid_type(describe(value), "a string"));
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return detail::read_unsigned<std::uint8_t>(value, "u8", 0xff);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return detail::read_unsigned<std::uint32_t>(value, "u32", 0xffffffffull);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return detail::read_unsigned<std::uint64_t>(value, "u64", UINT64_MAX);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return detail::read_i64(value);
  } else if constexpr (std::is_same_v<T, float>) {
    if (value.is_number_unsigned()) return static_cast<float>(value.template get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<float>(value.template get<std::int64_t>());
    if (value.is_number_float()) return detail::to_f32(value.template get<double>());
    return std::unexpected(invalid_type(describe(value), "f32"));
  } else if constexpr (is_optional<T>::value) {
    if (value.is_null()) return T{};
    auto v = read<typename T::value_type>(value);
    if (!v) return std::unexpected(std::move(v.error()));
    return T{std::move(*v)};
  } else if constexpr (is_byte_array<T>::value) {
    constexpr std::size_t n = std::tuple_size_v<T>;
    const std::string expected = "a tuple of size " + std::to_string(n);
    if (!value.is_array()) return std::unexpected(invalid_type(describe(value), expected));
    T out{};
    for (std::size_t i = 0; i < n; ++i) {
      if (i >= value.size()) return std::unexpected(invalid_length(value.size(), expected));
      auto b = read<std::uint8_t>(value[i]);
      if (!b) return std::unexpected(std::move(b.error()));
      out[i] = *b;
    }
    if (value.size() > n) return std::unexpected(invalid_length(value.size(), kFewerElements));
    return out;
  } else if constexpr (is_enum_read<T>::value) {
    return detail::read_enum<T>(value);
  } else if constexpr (is_record<T>::value) {
    return detail::read_record<T>(value);
  } else {
    return read_container<T>(value);
  }
}

template <class T, class J>
Read<T> read_container(const J& value) {
  if constexpr (requires { typename T::mapped_type; }) {
    if (!value.is_object()) return std::unexpected(invalid_type(describe(value), "a map"));
    T out;
    for (auto it = value.begin(); it != value.end(); ++it) {
      auto v = read<typename T::mapped_type>(it.value());
      if (!v) return std::unexpected(std::move(v.error()));
      out.insert_or_assign(it.key(), std::move(*v));
    }
    return out;
  } else {
    if (!value.is_array()) return std::unexpected(invalid_type(describe(value), "a sequence"));
    T out;
    out.reserve(value.size());
    for (const auto& element : value) {
      auto v = read<typename T::value_type>(element);
      if (!v) return std::unexpected(std::move(v.error()));
      out.push_back(std::move(*v));
    }
    return out;
  }
}

}  // namespace quarvel::json_read
