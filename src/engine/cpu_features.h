#pragma once
// What the processor offers, asked once per process, for the engine's hot loops that
// are built both for AVX2 and for the baseline. Internal to the engine.

namespace quarvel {

inline bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace quarvel
