// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A minimal fork-join loop for independent pieces of engine work, run on the
// engine's compute pool (a base/worker_pool.h pool of one thread per hardware thread).
// Each index is run exactly once and writes only to slots the caller owns, so the
// outcome never depends on which thread ran what.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/worker_pool.h"  // hardware_threads

namespace quarvel {

// Whether an engine step may spread its independent pieces over threads. Both
// give bit-identical results; Sequential exists for tests and for callers that
// already run many steps side by side.
enum class Execution { Sequential, Parallel };

// Whether the worker threads have been started. Starting them costs milliseconds
// (thread creation is slow on some machines), which a small step never repays.
bool workers_running();

// Below this many pixels an image's engine steps run on the calling thread even
// when asked to run in parallel: waking threads would cost more than the work.
inline constexpr std::uint64_t kMinParallelPixels = std::uint64_t{256} * 256;
// Below this many, they use the worker threads only once something else has
// started them: the time saved would not pay for starting them.
inline constexpr std::uint64_t kMinPixelsToStartWorkers = std::uint64_t{8} << 20;
inline Execution execution_for(std::uint64_t pixels, Execution wanted) {
  if (pixels < kMinParallelPixels || (pixels < kMinPixelsToStartWorkers && !workers_running()))
    return Execution::Sequential;
  return wanted;
}

// Runs task(i) for every i in [0, count) on up to `threads` threads, the calling
// thread included (0: one per hardware thread). Returns when all have finished;
// the first exception thrown by a task is rethrown here.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task, unsigned threads = 0);

// Runs two independent parts: side by side for Execution::Parallel, else first
// then second on the calling thread.
void side_by_side(Execution execution, const std::function<void()>& first, const std::function<void()>& second);

// Splits [0, count) into contiguous ranges of at least `min_chunk` items and runs
// task(begin, end) for each: in parallel for Execution::Parallel, else in order on
// the calling thread.
void parallel_ranges(std::size_t count, std::size_t min_chunk, Execution execution,
                     const std::function<void(std::size_t, std::size_t)>& task);

}  // namespace quarvel
