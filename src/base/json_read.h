// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one reader of JSON values into typed records, following their tables
// (base/json_record.h), over either source of base/json_source.h: a JSON text read
// in one pass, or a parsed value. A record is
// read from an object by key (keys visited in the object's own order; unknown keys
// skipped, missing fields reported in declared order) or from an array of its
// field values in declared order. Every failure is one text, e.g.
//   invalid type: string "3", expected f32
//   missing field `threshold`
//   invalid length 0, expected struct MergeSettings with 1 element
// to which a text source adds where reading stopped (" at line 3 column 14").
// Reading recurses only along the records' own fields; whatever a record does not
// know is skipped without recursion, so no depth of nesting exhausts the stack.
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

#include "base/app_error.h"
#include "base/json_record.h"
#include "base/json_source.h"
#include "base/json_text_source.h"
#include "base/json_tree_source.h"

namespace quarvel::json_read {

// Failure texts. A text that is quoted is cut after 64 characters, marked "…".
std::string describe(const Number& number);          // "integer `3`", "floating point `3.5`"
std::string describe_string(std::string_view text);  // "string \"x\""
std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
std::string unknown_field_list(std::span<const std::string_view> names);
inline constexpr std::string_view kFewerElements = "fewer elements in array";

// Types with a reading rule of their own (a variant carrying data, say): specialise
// with `template <class S> static Read<T> read(S& source)`.
template <class T>
struct CustomReader;

// A value kept as its JSON text, to be parsed apart (a request's arguments, which
// the commands read from a parsed tree). It is read, and checked whole, from a JSON
// text only.
struct JsonText {
  std::string_view text;
};

template <>
struct CustomReader<JsonText> {
  template <class S>
  static Read<JsonText> read(S& source) {
    if constexpr (requires { source.raw_value(); }) {
      auto text = source.raw_value();
      if (!text) return std::unexpected(std::move(text.error()));
      return JsonText{*text};
    } else {
      return std::unexpected(source.failure("invalid type: a parsed value, expected a JSON text"));
    }
  }
};

template <class T, class = void>
struct has_custom_reader : std::false_type {};
template <class T>
struct has_custom_reader<T, std::void_t<decltype(&CustomReader<T>::template read<TreeSource>)>> : std::true_type {};

template <class T>
struct is_byte_array : std::false_type {};
template <std::size_t N>
struct is_byte_array<std::array<std::uint8_t, N>> : std::true_type {};

// Reads the source's next value as T: bool, std::string, u8/u32/u64/i64, float
// (32-bit, from any number), std::optional<U> (null gives none), std::vector<U>,
// std::map<std::string, U>, std::array<std::uint8_t, N> (a tuple of N bytes),
// enumerations and records.
template <class T, class S>
Read<T> read_from(S& source);

// A whole parsed value as T.
template <class T>
Read<T> read(const nlohmann::json& value) {
  TreeSource source(value);
  return read_from<T>(source);
}

// A whole text as T; nothing but whitespace may follow the value.
template <class T>
Read<T> read_text(std::string_view text) {
  TextSource source(text);
  QV_TRY(value, read_from<T>(source));
  QV_CHECK(source.end());
  return value;
}

// ---- Pieces for custom readers ------------------------------------------------

template <class S>
std::unexpected<std::string> fail(const S& source, std::string_view message) {
  return std::unexpected(source.failure(message));
}

// The next value as the unexpected part of a wrong-type failure ("map", "integer
// `3`"); a scalar is consumed, a container is not.
template <class S>
Read<std::string> describe_next(S& source) {
  QV_TRY(kind, source.peek());
  switch (kind) {
    case ValueKind::Null: QV_CHECK(source.null()); return std::string("null");
    case ValueKind::Boolean: {
      QV_TRY(value, source.boolean());
      return std::string(value ? "boolean `true`" : "boolean `false`");
    }
    case ValueKind::Number: {
      QV_TRY(number, source.number());
      return describe(number);
    }
    case ValueKind::String: {
      QV_TRY(text, source.string());
      return describe_string(text);
    }
    case ValueKind::Object: return std::string("map");
    case ValueKind::Array: return std::string("sequence");
  }
  return std::string("value");
}

template <class S>
std::unexpected<std::string> wrong_type(S& source, std::string_view expected) {
  auto unexpected = describe_next(source);
  if (!unexpected) return std::unexpected(std::move(unexpected.error()));
  return fail(source, invalid_type(*unexpected, expected));
}

// The value of a variant without data: null.
template <class S>
Read<void> read_unit(S& source) {
  QV_TRY(kind, source.peek());
  if (kind != ValueKind::Null) return wrong_type(source, "unit variant");
  return source.null();
}

// An object with exactly one member: `read_member(key)` reads the member's value.
template <class R, class S, class F>
Read<R> read_single_member(S& source, F&& read_member) {
  QV_CHECK(source.begin_object());
  std::string key;
  QV_TRY(has_member, source.next_member(key, true));
  if (!has_member) return fail(source, invalid_value("map", "map with a single key"));
  QV_TRY(value, read_member(key));
  QV_TRY(more, source.next_member(key, false));
  if (more) return fail(source, invalid_value("map", "map with a single key"));
  return value;
}

namespace detail {

float to_f32(double value);

template <class S>
Read<Number> read_number(S& source, std::string_view expected) {
  QV_TRY(kind, source.peek());
  if (kind != ValueKind::Number) return wrong_type(source, expected);
  return source.number();
}

template <class U, class S>
Read<U> read_unsigned(S& source, std::string_view expected, std::uint64_t max) {
  QV_TRY(number, read_number(source, expected));
  switch (number.form) {
    case Number::Form::Unsigned:
      if (number.unsigned_value <= max) return static_cast<U>(number.unsigned_value);
      break;
    case Number::Form::Signed:
      // A value built in code may hold a non-negative integer as signed.
      if (number.signed_value >= 0 && static_cast<std::uint64_t>(number.signed_value) <= max)
        return static_cast<U>(number.signed_value);
      break;
    case Number::Form::Wide: break;
    case Number::Form::Float: return fail(source, invalid_type(describe(number), expected));
  }
  return fail(source, invalid_value(describe(number), expected));
}

template <class S>
Read<std::int64_t> read_i64(S& source) {
  QV_TRY(number, read_number(source, "i64"));
  switch (number.form) {
    case Number::Form::Unsigned:
      if (number.unsigned_value <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(number.unsigned_value);
      break;
    case Number::Form::Signed: return number.signed_value;
    case Number::Form::Wide: break;
    case Number::Form::Float: return fail(source, invalid_type(describe(number), "i64"));
  }
  return fail(source, invalid_value(describe(number), "i64"));
}

template <class S>
Read<float> read_f32(S& source) {
  QV_TRY(number, read_number(source, "f32"));
  switch (number.form) {
    case Number::Form::Unsigned: return static_cast<float>(number.unsigned_value);
    case Number::Form::Signed: return static_cast<float>(number.signed_value);
    default: return to_f32(number.float_value);
  }
}

template <class T>
std::string expecting() {
  if constexpr (is_record<T>::value)
    return "struct " + std::string(RecordTraits<T>::name);
  else
    return "a value";
}

template <class T>
std::string short_array_expecting() {
  constexpr std::size_t n = std::tuple_size_v<decltype(RecordTraits<T>::fields())>;
  return "struct " + std::string(RecordTraits<T>::name) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

// After `read` elements the array must close; elements beyond them are counted and
// the array's whole length reported.
template <class S>
Read<void> close_array(S& source, std::size_t read) {
  QV_TRY(more, source.next_element(read == 0));
  std::size_t length = read;
  while (more) {
    QV_CHECK(source.skip_value());
    ++length;
    QV_TRY(another, source.next_element(false));
    more = another;
  }
  if (length > read) return fail(source, invalid_length(length, kFewerElements));
  return {};
}

template <class E, class S>
Read<E> read_enum(S& source) {
  using Traits = EnumTraits<E>;
  auto by_name = [&](std::string_view text) -> Read<E> {
    std::vector<std::string_view> names;
    for (const auto& [name, value] : Traits::variants) {
      if (name == text) return value;
      names.push_back(name);
    }
    return fail(source, unknown_variant(text, names));
  };
  QV_TRY(kind, source.peek());
  if (kind == ValueKind::String) {
    QV_TRY(name, source.string());
    return by_name(name);
  }
  if (kind == ValueKind::Object)
    return read_single_member<E>(source, [&](const std::string& key) -> Read<E> {
      QV_TRY(variant, by_name(key));
      QV_CHECK(read_unit(source));
      return variant;
    });
  return wrong_type(source, "string or map");
}

template <class T, class F, class S>
std::optional<std::string> read_field(T& out, const F& field, S& source) {
  using M = std::remove_cvref_t<decltype(out.*(field.member))>;
  auto value = read_from<M>(source);
  if (!value) return std::move(value.error());
  if (field.check)
    if (auto refused = field.check(*value)) return source.failure(*refused);
  out.*(field.member) = std::move(*value);
  return std::nullopt;
}

template <class T, class S>
Read<T> read_record(S& source) {
  auto fields = RecordTraits<T>::fields();
  constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
  T out{};
  QV_TRY(kind, source.peek());
  if (kind == ValueKind::Object) {
    QV_CHECK(source.begin_object());
    std::array<bool, count> seen{};
    std::string key;
    for (bool first = true;; first = false) {
      QV_TRY(more, source.next_member(key, first));
      if (!more) break;
      std::optional<std::string> failure;
      bool matched = false;
      std::size_t index = 0;
      std::apply(
          [&](const auto&... field) {
            (([&] {
               if (!matched && field.key == key) {
                 matched = true;
                 if (seen[index])
                   failure = source.failure(duplicate_field(field.key));
                 else
                   failure = read_field(out, field, source);
                 seen[index] = true;
               }
               ++index;
             }()),
             ...);
          },
          fields);
      if (failure) return std::unexpected(std::move(*failure));
      if (!matched) QV_CHECK(source.skip_value());
    }
    std::optional<std::string> missing;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... field) {
          (([&] {
             if (!missing && !seen[index]) {
               if (field.mode == FieldMode::Required)
                 missing = source.failure(missing_field(field.key));
               else if (field.mode == FieldMode::Defaulted)
                 out.*(field.member) = field.make_default();
             }
             ++index;
           }()),
           ...);
        },
        fields);
    if (missing) return std::unexpected(std::move(*missing));
    return out;
  }
  if (kind == ValueKind::Array) {
    QV_CHECK(source.begin_array());
    std::optional<std::string> failure;
    std::size_t read = 0;
    bool ended = false;
    std::apply(
        [&](const auto&... field) {
          (([&] {
             if (failure) return;
             if (!ended) {
               auto more = source.next_element(read == 0);
               if (!more) {
                 failure = std::move(more.error());
                 return;
               }
               ended = !*more;
             }
             if (!ended) {
               failure = read_field(out, field, source);
               ++read;
             } else if (field.mode == FieldMode::Defaulted) {
               out.*(field.member) = field.make_default();
             } else {
               failure = source.failure(invalid_length(read, short_array_expecting<T>()));
             }
           }()),
           ...);
        },
        fields);
    if (failure) return std::unexpected(std::move(*failure));
    if (!ended) QV_CHECK(close_array(source, read));
    return out;
  }
  return wrong_type(source, expecting<T>());
}

template <class T, class S>
Read<T> read_container(S& source) {
  QV_TRY(kind, source.peek());
  T out;
  if constexpr (requires { typename T::mapped_type; }) {
    if (kind != ValueKind::Object) return wrong_type(source, "a map");
    QV_CHECK(source.begin_object());
    std::string key;
    for (bool first = true;; first = false) {
      QV_TRY(more, source.next_member(key, first));
      if (!more) return out;
      QV_TRY(value, read_from<typename T::mapped_type>(source));
      // The files list their keys in order, so the end is the right place mostly.
      out.insert_or_assign(out.end(), key, std::move(value));
    }
  } else {
    if (kind != ValueKind::Array) return wrong_type(source, "a sequence");
    QV_CHECK(source.begin_array());
    for (bool first = true;; first = false) {
      QV_TRY(more, source.next_element(first));
      if (!more) return out;
      QV_TRY(value, read_from<typename T::value_type>(source));
      out.push_back(std::move(value));
    }
  }
}

}  // namespace detail

template <class T, class S>
Read<T> read_from(S& source) {
  if constexpr (has_custom_reader<T>::value) {
    return CustomReader<T>::read(source);
  } else if constexpr (std::is_same_v<T, bool>) {
    QV_TRY(kind, source.peek());
    if (kind != ValueKind::Boolean) return wrong_type(source, "a boolean");
    return source.boolean();
  } else if constexpr (std::is_same_v<T, std::string>) {
    QV_TRY(kind, source.peek());
    if (kind != ValueKind::String) return wrong_type(source, "a string");
    return source.string();
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return detail::read_unsigned<std::uint8_t>(source, "u8", 0xff);
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return detail::read_unsigned<std::uint32_t>(source, "u32", 0xffffffffull);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return detail::read_unsigned<std::uint64_t>(source, "u64", UINT64_MAX);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return detail::read_i64(source);
  } else if constexpr (std::is_same_v<T, float>) {
    return detail::read_f32(source);
  } else if constexpr (is_optional<T>::value) {
    QV_TRY(kind, source.peek());
    if (kind == ValueKind::Null) {
      QV_CHECK(source.null());
      return T{};
    }
    QV_TRY(value, read_from<typename T::value_type>(source));
    return T{std::move(value)};
  } else if constexpr (is_byte_array<T>::value) {
    constexpr std::size_t n = std::tuple_size_v<T>;
    const std::string expected = "a tuple of size " + std::to_string(n);
    QV_TRY(kind, source.peek());
    if (kind != ValueKind::Array) return wrong_type(source, expected);
    QV_CHECK(source.begin_array());
    T out{};
    for (std::size_t i = 0; i < n; ++i) {
      QV_TRY(more, source.next_element(i == 0));
      if (!more) return fail(source, invalid_length(i, expected));
      QV_TRY(byte, read_from<std::uint8_t>(source));
      out[i] = byte;
    }
    QV_CHECK(detail::close_array(source, n));
    return out;
  } else if constexpr (is_enumeration<T>::value) {
    return detail::read_enum<T>(source);
  } else if constexpr (is_record<T>::value) {
    return detail::read_record<T>(source);
  } else {
    return detail::read_container<T>(source);
  }
}

}  // namespace quarvel::json_read
