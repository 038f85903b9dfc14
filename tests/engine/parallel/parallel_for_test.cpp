// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/parallel/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace quarvel {
namespace {

TEST(ParallelFor, RunsEveryIndexExactlyOnceAlsoWhenNested) {
  for (std::size_t count : {0u, 1u, 7u, 1000u}) {
    // Each pair of outer index i and inner index j gets its own slot i*3+j, so a skipped or
    // repeated call shows as a count other than one; the counters are atomic because tasks may run
    // at once.
    std::vector<std::atomic<int>> runs(count * 3);
    parallel_for(count, [&](std::size_t i) {
      // Nested calls from inside a task must not wait on workers that never come.
      parallel_for(3, [&](std::size_t j) { runs[i * 3 + j].fetch_add(1); });
    });
    for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
  }
}

TEST(ParallelFor, RethrowsATaskFailureAfterTheOthersFinish) {
  std::atomic<int> finished{0};
  EXPECT_THROW(parallel_for(64,
                            [&](std::size_t i) {
                              if (i == 5) throw std::runtime_error("boom");
                              finished.fetch_add(1);
                            }),
               std::runtime_error);
  // Only index 5 throws, so 63 of 64 tasks finish: the throw reaches the caller only after every
  // other task has run.
  EXPECT_EQ(finished.load(), 63);
}

TEST(ParallelRanges, CoversTheRangeWithDisjointPieces) {
  for (Execution e : {Execution::Sequential, Execution::Parallel}) {
    // 10007 is prime, so no piece length above one divides it, and the short last piece must be
    // covered too.
    std::vector<std::atomic<int>> hits(10007);
    parallel_ranges(hits.size(), 100, e, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) hits[i].fetch_add(1);
    });
    for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), 1) << i;
  }
}

}  // namespace
}  // namespace quarvel
