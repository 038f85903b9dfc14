// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The scale loops' builds for AVX-512, AVX2 and the baseline, run as the processor and
// the tests allow (engine/simd/vector_build.h). Internal to the engine.
#include "engine/scale/pixel_lanes.h"
#include "engine/simd/vector_build.h"

namespace quarvel {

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
