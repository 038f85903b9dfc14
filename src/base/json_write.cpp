// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/json_write.h"

#include <charconv>
#include <cmath>

namespace quarvel {

OrderedJson json_f32(float value) {
  if (!std::isfinite(value)) return nullptr;
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  // The double nearest to the float's shortest text prints as that same text. (Not
  // strtod: under a locale whose decimal point is a comma it would read 0.85 as 0.)
  double nearest = 0;
  std::from_chars(text, end, nearest);
  return nearest;
}

void append_member(OrderedJson& object, const std::string& key, OrderedJson value) {
  auto& members = object.get_ref<OrderedJson::object_t&>();
  static_cast<OrderedJson::object_t::Container&>(members).emplace_back(key, std::move(value));
}

std::string to_compact_json(const OrderedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_pretty_json(const OrderedJson& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string json_string_text(std::string_view text) { return to_compact_json(OrderedJson(std::string(text))); }

std::string byte_array_json(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.resize(bytes.size() * 4 + 2);
  char* p = out.data();
  *p++ = '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) *p++ = ',';
    unsigned v = bytes[i];
    if (v >= 100) {
      *p++ = static_cast<char>('0' + v / 100);
      *p++ = static_cast<char>('0' + v / 10 % 10);
    } else if (v >= 10) {
      *p++ = static_cast<char>('0' + v / 10);
    }
    *p++ = static_cast<char>('0' + v % 10);
  }
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

}  // namespace quarvel
