// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Running the engine's vector loops in each build that the processor has, one
// build at a time, so that tests can compare their bits.
#include <vector>

#include "engine/simd/vector_build.h"

namespace quarvel::test_vectors {

// Narrows the vector builds to `build` for the life of the object, then restores the widest.
struct VectorBuildLimit {
  explicit VectorBuildLimit(VectorBuild build) { widest_vector_build_allowed = build; }
  ~VectorBuildLimit() { widest_vector_build_allowed = VectorBuild::Avx512; }
  VectorBuildLimit(const VectorBuildLimit&) = delete;
  VectorBuildLimit& operator=(const VectorBuildLimit&) = delete;
};

inline const char* name_of(VectorBuild build) {
  switch (build) {
    case VectorBuild::Avx512: return "AVX-512 build";
    case VectorBuild::Avx2: return "AVX2 build";
    case VectorBuild::Baseline: return "baseline build";
  }
  return "";
}

// Every build this processor can run, widest first.
inline std::vector<VectorBuild> runnable_vector_builds() {
  std::vector<VectorBuild> builds;
  for (VectorBuild build : {VectorBuild::Avx512, VectorBuild::Avx2, VectorBuild::Baseline})
    if (cpu_can_run(build)) builds.push_back(build);
  return builds;
}

}  // namespace quarvel::test_vectors
