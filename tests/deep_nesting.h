// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// JSON texts nested far deeper than any call stack could recurse.
#include <cstddef>
#include <string>

namespace quarvel::testing {

inline constexpr std::size_t kDeepNesting = 200'000;

// [[[…]]]
inline std::string deep_arrays(std::size_t depth = kDeepNesting) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// {"a":{"a":…0…}}, or {"a":[{"a":[…null…]}]} with `with_arrays`.
inline std::string deep_objects(std::size_t depth = kDeepNesting, bool with_arrays = false) {
  std::string text;
  text.reserve(depth * 8);
  for (std::size_t i = 0; i < depth; ++i) text += with_arrays ? R"({"a":[)" : R"({"a":)";
  text += with_arrays ? "null" : "0";
  for (std::size_t i = 0; i < depth; ++i) text += with_arrays ? "]}" : "}";
  return text;
}

}  // namespace quarvel::testing
