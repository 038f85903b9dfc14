#pragma once
// Eight pixels at a time, for the engine's hot loops. Each lane computes exactly
// what the scalar expression computes for its pixel (IEEE single precision, no
// reassociation), so vectorised and plain loops give bit-identical results.
// Internal to the engine's .cpp files: the helpers are always inlined, so wide
// vectors never cross a function boundary.
#include <bit>
#include <cstdint>
#include <cstring>

// Vectors go in by reference and the helpers are always inlined, so the ABI of
// passing wide vectors between functions never comes into play.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quarvel::lanes {

inline constexpr int kWidth = 8;
using U32 = std::uint32_t __attribute__((vector_size(kWidth * 4)));
using I32 = std::int32_t __attribute__((vector_size(kWidth * 4)));
using F32 = float __attribute__((vector_size(kWidth * 4)));

// A pixel's bytes R, G, B, A as one word: R | G << 8 | B << 16 | A << 24.
[[gnu::always_inline]] inline std::uint32_t pixel_word(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Eight consecutive pixels as words of the same layout.
[[gnu::always_inline]] inline U32 load_pixels(const std::uint8_t* p) {
  U32 words;
  std::memcpy(&words, p, sizeof words);
  if constexpr (std::endian::native == std::endian::big)
    words = (words >> 24) | ((words >> 8) & 0xff00u) | ((words << 8) & 0xff0000u) | (words << 24);
  return words;
}

// Channel k (0 R, 1 G, 2 B, 3 A) of each word, 0 to 255.
[[gnu::always_inline]] inline I32 channel(const U32& words, int k) {
  return reinterpret_cast<I32>((words >> (8 * k)) & 0xffu);
}
[[gnu::always_inline]] inline F32 to_float(const I32& v) { return __builtin_convertvector(v, F32); }

// Masks are made by arithmetic, not comparisons, which lower well on every
// vector width the target offers.
// All ones where alpha is above 128 (the scale search's "opaque").
[[gnu::always_inline]] inline I32 opaque(const U32& words) {
  return ~((reinterpret_cast<I32>(words >> 24) - 129) >> 31);
}
// All ones where v > limit, for 0 ≤ v, limit < 2^31.
[[gnu::always_inline]] inline I32 above(const I32& v, std::int32_t limit) { return (limit - v) >> 31; }
// All ones where v is not 0, for v ≥ 0.
[[gnu::always_inline]] inline I32 nonzero(const I32& v) { return (v | -v) >> 31; }
[[gnu::always_inline]] inline I32 abs(const I32& v) { return (v ^ (v >> 31)) - (v >> 31); }
// |v| of floats: the sign bit cleared.
[[gnu::always_inline]] inline F32 fabs(const F32& v) {
  return reinterpret_cast<F32>(reinterpret_cast<U32>(v) & 0x7fffffffu);
}
// v where mask is all ones, +0 elsewhere.
[[gnu::always_inline]] inline F32 select(const I32& mask, const F32& v) {
  return reinterpret_cast<F32>(reinterpret_cast<I32>(v) & mask);
}

[[gnu::always_inline]] inline F32 load_floats(const float* p) {
  F32 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store_floats(float* p, const F32& v) { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline U32 load_counts(const std::uint32_t* p) {
  U32 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
[[gnu::always_inline]] inline void store_counts(std::uint32_t* p, const U32& v) { std::memcpy(p, &v, sizeof v); }

// rows[i][j] becomes rows[j][i]: three rounds of pairwise interleaving.
template <class V>
[[gnu::always_inline]] inline void transpose(V (&r)[8]) {
  V a[8], b[8];
  for (int i = 0; i < 8; i += 2) {
    a[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    a[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  for (int i = 0; i < 8; i += 4)
    for (int k = 0; k < 2; ++k) {
      b[i + k] = __builtin_shufflevector(a[i + k], a[i + k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
      b[i + k + 2] = __builtin_shufflevector(a[i + k], a[i + k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    }
  // b[0..3] hold columns (0, 4), (2, 6), (1, 5), (3, 7) of rows 0–3; b[4..7] of rows 4–7.
  constexpr int column_of[4] = {0, 2, 1, 3};
  for (int k = 0; k < 4; ++k) {
    r[column_of[k]] = __builtin_shufflevector(b[k], b[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    r[column_of[k] + 4] = __builtin_shufflevector(b[k], b[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

}  // namespace quarvel::lanes
