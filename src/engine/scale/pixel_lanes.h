// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// W values at a time, for the engine's hot loops: 16 lanes where the processor has
// AVX-512, 8 elsewhere (run_with_best_vectors picks the width). Each lane computes
// exactly what the scalar expression computes for its value (IEEE single precision,
// no reassociation), so vectorised and plain loops give bit-identical results.
// Internal to the engine's .cpp files.
//
// Every helper here is always inlined, and so must be every function or lambda of
// a caller that takes or returns a vector: the callers run inside functions built
// for AVX-512 or AVX2 (cpu_features.h), where a 32- or 64-byte vector travels in
// a register, while a function built outside them passes it in memory. A vector
// crossing such a call that is not inlined is read from the wrong place, which only a build
// without optimisation shows (nothing is inlined there unless it must be).
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

// GCC flags every helper that returns a wide vector, inlined or not, since its
// ABI outside those targets differs; the helpers never exist out of line.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quarvel::lanes {

// The lane count as a type, handed to the body of run_with_best_vectors.
template <int W>
struct Width {
  static constexpr int value = W;
};

template <int W>
struct Types {
  typedef std::uint32_t U32 __attribute__((vector_size(W * 4)));
  typedef std::int32_t I32 __attribute__((vector_size(W * 4)));
  typedef float F32 __attribute__((vector_size(W * 4)));
  typedef double F64 __attribute__((vector_size(W * 8)));
  typedef std::int64_t I64 __attribute__((vector_size(W * 8)));
  typedef std::uint8_t Bytes __attribute__((vector_size(W * 4)));
};
template <int W>
using U32 = typename Types<W>::U32;
template <int W>
using I32 = typename Types<W>::I32;
template <int W>
using F32 = typename Types<W>::F32;
template <int W>
using F64 = typename Types<W>::F64;
template <int W>
using I64 = typename Types<W>::I64;
template <int W>
using Bytes = typename Types<W>::Bytes;  // the four bytes of each 32-bit lane

// The lane count of a vector of 32-bit values.
template <class V>
inline constexpr int kLanesOf = static_cast<int>(sizeof(V) / 4);
// The lane count of any vector.
template <class V>
inline constexpr std::size_t kCountOf = sizeof(V) / sizeof(V{}[0]);

template <class V>
[[gnu::always_inline]] inline V load(const void* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class V>
[[gnu::always_inline]] inline void store(void* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

// W consecutive pixels as words of the same layout.
template <int W>
[[gnu::always_inline]] inline U32<W> load_pixels(const std::uint8_t* p) {
  U32<W> words = load<U32<W>>(p);
  if constexpr (std::endian::native == std::endian::big)
    words = (words >> 24) | ((words >> 8) & 0xff00u) | ((words << 8) & 0xff0000u) | (words << 24);
  return words;
}

// Channel k (0 R, 1 G, 2 B, 3 A) of each word, 0 to 255.
template <class U>
[[gnu::always_inline]] inline auto channel(const U& words, int k) {
  return reinterpret_cast<I32<kLanesOf<U>>>((words >> (8 * k)) & 0xffu);
}
template <class I>
[[gnu::always_inline]] inline auto to_float(const I& v) {
  return __builtin_convertvector(v, F32<kLanesOf<I>>);
}

// Masks are made by arithmetic, not comparisons, which lower well on every
// vector width the target offers.
// All ones where alpha is above 128 (the scale search's "opaque").
template <class U>
[[gnu::always_inline]] inline auto opaque(const U& words) {
  return ~((reinterpret_cast<I32<kLanesOf<U>>>(words >> 24) - 129) >> 31);
}
// All ones where a < b, for 0 ≤ a, b < 2³¹.
template <class I>
[[gnu::always_inline]] inline I less(const I& a, const I& b) {
  return (a - b) >> 31;
}
// All ones where v is not 0, for v ≥ 0.
template <class I>
[[gnu::always_inline]] inline I nonzero(const I& v) {
  return (v | -v) >> 31;
}
// Whether any bit of the vector is set.
template <class V>
[[gnu::always_inline]] inline bool any(const V& v) {
  std::uint64_t words[sizeof v / 8];
  std::memcpy(words, &v, sizeof words);
  std::uint64_t all = 0;
  for (std::uint64_t w : words) all |= w;
  return all != 0;
}
// |v| of floats: the sign bit cleared.
template <class F>
[[gnu::always_inline]] inline F fabs(const F& v) {
  return reinterpret_cast<F>(reinterpret_cast<U32<kLanesOf<F>>>(v) & 0x7fffffffu);
}
// v where mask is all ones, +0 elsewhere.
template <class F, class I>
[[gnu::always_inline]] inline F select(const I& mask, const F& v) {
  return reinterpret_cast<F>(reinterpret_cast<I>(v) & mask);
}

// The vector {f(0), f(1), …, f(lanes − 1)}, built from constants at compile time.
template <class V, class F, std::size_t... J>
[[gnu::always_inline]] inline constexpr V lanes_from(F f, std::index_sequence<J...>) {
  return V{f(static_cast<int>(J))...};
}
template <class V, class F>
[[gnu::always_inline]] inline constexpr V lanes_from(F f) {
  return lanes_from<V>(f, std::make_index_sequence<kCountOf<V>>{});
}

// All ones in lanes `first` and above: the new lanes of a vector read overlapping
// the one before it.
template <int W>
[[gnu::always_inline]] inline I32<W> from_lane(int first) {
  constexpr I32<W> lane = lanes_from<I32<W>>([](int j) { return j; });
  return less(I32<W>{} + (first - 1), lane);
}

// Lanes of a and b chosen at compile time: lane j of the result is lane Pick{}(j)
// of the lanes of a followed by those of b. Pick is a lambda without captures,
// so its indexes are constants, which __builtin_shufflevector needs (GCC and
// clang both have it).
template <class Pick, class V, std::size_t... J>
[[gnu::always_inline]] inline V shuffle(const V& a, const V& b, std::index_sequence<J...>) {
  return __builtin_shufflevector(a, b, Pick{}(static_cast<int>(J))...);
}
template <class V, class Pick>
[[gnu::always_inline]] inline V shuffle(const V& a, const V& b, Pick) {
  return shuffle<Pick>(a, b, std::make_index_sequence<kCountOf<V>>{});
}

// Every lane set to the last lane of v.
template <class V>
[[gnu::always_inline]] inline V broadcast_last(const V& v) {
  return shuffle(v, v, [](int) { return static_cast<int>(kCountOf<V>) - 1; });
}

// Lane j of the result is lane j − Shift of v, and 0 for j < Shift.
template <int Shift, class V>
[[gnu::always_inline]] inline V shift_lanes_up(const V& v) {
  // Indexes below the lane count pick from the zero vector, the others from v.
  return shuffle(V{}, v, [](int j) { return j < Shift ? 0 : static_cast<int>(kCountOf<V>) + j - Shift; });
}

// Inclusive prefix sums across the lanes.
template <class V>
[[gnu::always_inline]] inline V lane_prefix(const V& lanes) {
  static_assert(kLanesOf<V> <= 16);
  V v = lanes;
  if constexpr (kLanesOf<V> > 1) v += shift_lanes_up<1>(v);
  if constexpr (kLanesOf<V> > 2) v += shift_lanes_up<2>(v);
  if constexpr (kLanesOf<V> > 4) v += shift_lanes_up<4>(v);
  if constexpr (kLanesOf<V> > 8) v += shift_lanes_up<8>(v);
  return v;
}

// rows[i][j] becomes rows[j][i] for a square of W vectors of W lanes, W = 8 or 16,
// in the two steps whose shuffles the processor does cheaply: 4 × 4 transposes
// within each 128-bit lane of every four rows, then a transpose of the 128-bit
// blocks across the rows.
template <class V, int W>
[[gnu::always_inline]] inline void transpose(V (&r)[W]) {
  static_assert(kLanesOf<V> == W && (W == 8 || W == 16));
  // Within each 128-bit lane: interleave 32-bit values, then 64-bit pairs (as
  // 64-bit lanes, whose interleaving the compiler knows as such).
  using Pairs = I64<W / 2>;
  auto low32 = [](int c) { return (c / 4 * 4) + (c % 2 ? W : 0) + c % 4 / 2; };
  auto high32 = [](int c) { return (c / 4 * 4) + 2 + (c % 2 ? W : 0) + c % 4 / 2; };
  auto low64 = [](int e) { return (e / 2 * 2) + (e % 2 ? W / 2 : 0); };
  auto high64 = [](int e) { return (e / 2 * 2) + 1 + (e % 2 ? W / 2 : 0); };
#pragma GCC unroll 4
  for (int a = 0; a < W; a += 4) {
    const V t0 = shuffle(r[a], r[a + 1], low32), t1 = shuffle(r[a], r[a + 1], high32);
    const V t2 = shuffle(r[a + 2], r[a + 3], low32), t3 = shuffle(r[a + 2], r[a + 3], high32);
    const Pairs p0 = reinterpret_cast<Pairs>(t0), p1 = reinterpret_cast<Pairs>(t1);
    const Pairs p2 = reinterpret_cast<Pairs>(t2), p3 = reinterpret_cast<Pairs>(t3);
    r[a] = reinterpret_cast<V>(shuffle(p0, p2, low64));
    r[a + 1] = reinterpret_cast<V>(shuffle(p0, p2, high64));
    r[a + 2] = reinterpret_cast<V>(shuffle(p1, p3, low64));
    r[a + 3] = reinterpret_cast<V>(shuffle(p1, p3, high64));
  }
  // Now lane p of row 4a + q holds column 4p + q of rows 4a … 4a + 3: for each q,
  // the 128-bit blocks of rows q, 4 + q, … transpose.
  if constexpr (W == 8) {
    auto firsts = [](int c) { return c < 4 ? c : W + c - 4; };
    auto seconds = [](int c) { return c < 4 ? 4 + c : W + c; };
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      const V x0 = r[q], x1 = r[4 + q];
      r[q] = shuffle(x0, x1, firsts);
      r[4 + q] = shuffle(x0, x1, seconds);
    }
  } else {
    // Block b of a 16-lane vector starts at lane 4b; indexes from W on pick the second vector.
    auto low_pairs = [](int c) { return (c < 8 ? 0 : W - 8) + c; };                   // a0 a1 b0 b1
    auto high_pairs = [](int c) { return (c < 8 ? 8 : W + 8) + c % 8; };              // a2 a3 b2 b3
    auto evens = [](int c) { return (c < 8 ? 0 : W) + (c % 8 / 4) * 8 + c % 4; };     // a0 a2 b0 b2
    auto odds = [](int c) { return (c < 8 ? 0 : W) + 4 + (c % 8 / 4) * 8 + c % 4; };  // a1 a3 b1 b3
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      const V t0 = shuffle(r[q], r[4 + q], low_pairs), t1 = shuffle(r[q], r[4 + q], high_pairs);
      const V t2 = shuffle(r[8 + q], r[12 + q], low_pairs), t3 = shuffle(r[8 + q], r[12 + q], high_pairs);
      r[q] = shuffle(t0, t2, evens);
      r[4 + q] = shuffle(t0, t2, odds);
      r[8 + q] = shuffle(t1, t3, evens);
      r[12 + q] = shuffle(t1, t3, odds);
    }
  }
}

// The scale detection's luma of one pixel: 0 for alpha 0, else
// ((0.299R + 0.587G) + 0.114B) / 255, in single precision.
[[gnu::always_inline]] inline float pixel_luma(const std::uint8_t* p) {
  const float r = static_cast<float>(p[0]);
  const float g = static_cast<float>(p[1]);
  const float b = static_cast<float>(p[2]);
  const float value = ((0.299f * r + 0.587f * g) + 0.114f * b) / 255.0f;
  return p[3] == 0 ? 0.0f : value;
}

// Luma of `count` consecutive pixels: 0 for alpha 0, else ((0.299R + 0.587G) + 0.114B) / 255.
template <int W>
[[gnu::always_inline]] inline void luma_of(const std::uint8_t* p, std::size_t count, float* out) {
  std::size_t i = 0;
  auto luma_at = [&] [[gnu::always_inline]] (std::size_t at) {
    const lanes::U32<W> words = lanes::load_pixels<W>(p + at * 4);
    const lanes::F32<W> value =
        ((0.299f * lanes::to_float(lanes::channel(words, 0)) + 0.587f * lanes::to_float(lanes::channel(words, 1))) +
         0.114f * lanes::to_float(lanes::channel(words, 2))) /
        255.0f;
    lanes::store(out + at, lanes::select(lanes::nonzero(lanes::channel(words, 3)), value));
  };
  for (; i + W <= count; i += W) luma_at(i);
  // The last values: a vector overlapping the one before (the same lumas again), or one by one.
  if (i < count && count >= W)
    luma_at(count - W);
  else
    for (; i < count; ++i) out[i] = pixel_luma(p + i * 4);
}

}  // namespace quarvel::lanes
