// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the record readers pull JSON values from. Two sources share one set of
// reading rules (base/json_read.h): TextSource reads a JSON text in one pass, and
// TreeSource walks a value that was parsed before (a command's arguments).
//
// A source hands out one value at a time. `peek` tells the kind of the next value;
// `null`, `boolean`, `number` and `string` consume a scalar; `begin_object` and
// `begin_array` open a container, whose members come from `next_member` and
// elements from `next_element` (false once the container has closed); `skip_value`
// drops the next value whole, however deep, without recursion. `failure` turns a
// reading rule's message into the source's error text.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quarvel::json_read {

template <class T>
using Read = std::expected<T, std::string>;

enum class ValueKind { Null, Boolean, Number, String, Object, Array };

// A JSON number as it was written: integers keep their exact value while they fit
// 64 bits, and their digits beyond that; anything written with a fraction or an
// exponent is a Float.
struct Number {
  enum class Form { Unsigned, Signed, Wide, Float };
  Form form = Form::Unsigned;
  std::uint64_t unsigned_value = 0;  // Unsigned
  std::int64_t signed_value = 0;     // Signed: negative, or built in code as signed
  double float_value = 0;            // Float and Wide: the nearest double
  std::string_view digits;           // Wide: the integer's text
};

}  // namespace quarvel::json_read
