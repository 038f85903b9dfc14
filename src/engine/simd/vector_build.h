// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The engine's vector loops are built for AVX-512, for AVX2 and for the baseline, and
// the processor is asked once per process which to run. Every loop that has a vector
// build picks it here, so that the tests that narrow the builds reach them all. All
// builds give the same bits: the loops' arithmetic is exact integers and IEEE
// operations lane by lane.
#include <atomic>

namespace quarvel {

// The builds of the vector loops, widest first.
enum class VectorBuild { Avx512, Avx2, Baseline };

// The widest build that may run (default: any). Tests narrow it to run the other
// builds on a processor that has them all, and compare their bits.
inline std::atomic<VectorBuild> widest_vector_build_allowed{VectorBuild::Avx512};

inline bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
inline bool cpu_has_avx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
  return has;
}
inline bool cpu_can_run(VectorBuild build) {
  switch (build) {
    case VectorBuild::Avx512: return cpu_has_avx512();
    case VectorBuild::Avx2: return cpu_has_avx2();
    case VectorBuild::Baseline: return true;
  }
  return false;
}

// The build to run: the widest that is allowed and that the processor has.
inline VectorBuild vector_build_in_use() {
  const VectorBuild allowed = widest_vector_build_allowed.load(std::memory_order_relaxed);
  if (allowed == VectorBuild::Avx512 && cpu_has_avx512()) return VectorBuild::Avx512;
  if (allowed != VectorBuild::Baseline && cpu_has_avx2()) return VectorBuild::Avx2;
  return VectorBuild::Baseline;
}

}  // namespace quarvel
