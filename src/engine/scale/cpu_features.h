// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The engine's hot loops are built for AVX-512, for AVX2 and for the baseline, and
// the processor is asked once per process which to run. All give the same bits: the
// loops' arithmetic is exact integers and IEEE operations lane by lane. Internal to
// the engine.
#include <atomic>

#include "engine/scale/pixel_lanes.h"

namespace quarvel {

// The builds of the hot loops, widest first.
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

// The build that run_with_best_vectors runs: the widest that is allowed and that
// the processor has.
inline VectorBuild vector_build_in_use() {
  const VectorBuild allowed = widest_vector_build_allowed.load(std::memory_order_relaxed);
  if (allowed == VectorBuild::Avx512 && cpu_has_avx512()) return VectorBuild::Avx512;
  if (allowed != VectorBuild::Baseline && cpu_has_avx2()) return VectorBuild::Avx2;
  return VectorBuild::Baseline;
}

template <class Body>
__attribute__((target("avx512f,avx512bw,avx512dq,avx512vl"))) void run_built_for_avx512(const Body& body) {
  body(lanes::Width<16>{});
}
template <class Body>
__attribute__((target("avx2"))) void run_built_for_avx2(const Body& body) {
  body(lanes::Width<8>{});
}
template <class Body>
void run_built_for_baseline(const Body& body) {
  body(lanes::Width<8>{});
}

// Runs `body` built for the widest vectors the processor has, handing it their
// lane count as a lanes::Width: 16 with AVX-512, else 8. The body, and every
// function or lambda of it that takes or returns a vector, must be always inlined
// so that it is built inside the chosen instantiation (see pixel_lanes.h).
template <class Body>
void run_with_best_vectors(const Body& body) {
  switch (vector_build_in_use()) {
    case VectorBuild::Avx512: run_built_for_avx512(body); break;
    case VectorBuild::Avx2: run_built_for_avx2(body); break;
    case VectorBuild::Baseline: run_built_for_baseline(body); break;
  }
}

}  // namespace quarvel
