/*
 * Runs a fork-join loop on threads started for each call: parallel_for hands indices from one
 * shared atomic counter to the caller and up to threads − 1 jthreads, joins them and rethrows the
 * first exception; parallel_ranges cuts [0, count) into contiguous chunks and hands them to
 * parallel_for.
 */
#include "engine/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quarvel {

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task,
                  unsigned threads) {
  if (count == 0) return;
  // hardware_concurrency may report 0, so at least one thread is used.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min<std::size_t>(threads, count);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }

  std::atomic<std::size_t> next{0};
  std::mutex error_mutex;
  std::exception_ptr first_error;
  auto drain = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      try {
        task(i);
      } catch (...) {
        std::lock_guard lock(error_mutex);
        if (!first_error) first_error = std::current_exception();
        // Every later fetch_add then returns at least count, so indices not yet claimed are never
        // run.
        next.store(count, std::memory_order_relaxed);  // stop handing out work
      }
    }
  };
  {
    // The jthreads join when this scope ends, before first_error is read, so no worker can still
    // be writing it.
    std::vector<std::jthread> pool;
    pool.reserve(workers - 1);
    for (std::size_t t = 1; t < workers; ++t) {
      try {
        pool.emplace_back(drain);
      } catch (const std::system_error&) {
        break;  // fewer threads: the ones running, and this one, finish the work
      }
    }
    drain();
  }  // joins
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace quarvel

namespace quarvel {

void parallel_ranges(std::size_t count, std::size_t min_chunk, Execution execution,
                     const std::function<void(std::size_t, std::size_t)>& task) {
  if (count == 0) return;
  const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
  std::size_t chunks = execution == Execution::Parallel
                           ? std::min(hw * 4, std::max<std::size_t>(1, count / std::max<std::size_t>(1, min_chunk)))
                           : 1;
  if (chunks <= 1) {
    task(0, count);
    return;
  }
  // Recounting chunks drops empty ranges: count 9 with 4 chunks gives size 3 and then 3 chunks,
  // not a fourth empty one.
  const std::size_t size = (count + chunks - 1) / chunks;
  chunks = (count + size - 1) / size;
  parallel_for(chunks, [&](std::size_t c) { task(c * size, std::min(count, (c + 1) * size)); });
}

}  // namespace quarvel
