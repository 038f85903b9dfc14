// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/parallel/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "base/worker_pool.h"

namespace quarvel {
namespace {

// One call of parallel_for: indices are claimed one at a time by whoever runs it.
struct Job {
  std::size_t count;
  const std::function<void(std::size_t)>* task;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};
  std::mutex mutex;
  std::condition_variable all_done;
  std::exception_ptr first_error;

  Job(std::size_t n, const std::function<void(std::size_t)>* t) : count(n), task(t) {}

  // Runs indices until none is left to claim. True when this call ran the last one.
  void drain() {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      try {
        (*task)(i);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!first_error) first_error = std::current_exception();
      }
      if (finished.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
        std::lock_guard lock(mutex);
        all_done.notify_all();
      }
    }
  }
  bool exhausted() const { return next.load(std::memory_order_relaxed) >= count; }
};

// The engine's compute pool: one thread per hardware thread but the caller's, kept
// for the life of the process once the first parallel step starts them (starting
// threads for every call costs more than the work of many calls). Callers always
// work on their own job too, so a job nested inside another never waits for a
// worker that is not coming, and a helper that comes after the job is done leaves
// at once.
std::atomic<bool> started{false};

WorkerPool& compute_pool() {
  static WorkerPool& pool = []() -> WorkerPool& {
    const std::size_t helpers = hardware_threads() - 1;
    auto& made = WorkerPool::lasting({helpers, helpers, kWorkerIdleTime});
    started.store(true, std::memory_order_release);
    return made;
  }();
  return pool;
}

// Runs the job with up to `helpers` workers of the compute pool beside the caller;
// fewer where the pool cannot start them, the caller doing the rest.
void run_with_helpers(std::size_t count, const std::function<void(std::size_t)>& task, unsigned helpers) {
  auto job = std::make_shared<Job>(count, &task);
  WorkerPool& pool = compute_pool();
  for (unsigned h = 0; h < helpers; ++h)
    if (!pool.post([job] {
          if (!job->exhausted()) job->drain();
        }))
      break;
  job->drain();
  {
    std::unique_lock lock(job->mutex);
    job->all_done.wait(lock, [&] { return job->finished.load(std::memory_order_acquire) == job->count; });
  }
  if (job->first_error) std::rethrow_exception(job->first_error);
}

}  // namespace

bool workers_running() { return started.load(std::memory_order_acquire); }

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task, unsigned threads) {
  if (count == 0) return;
  // Work for the calling thread alone never starts the workers: starting them
  // costs more than many small steps.
  if (threads == 1 || count == 1 || hardware_threads() == 1) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  const unsigned available = hardware_threads();
  const unsigned wanted = threads == 0 ? available : std::min(threads, available);
  const auto helpers = static_cast<unsigned>(std::min<std::size_t>(wanted, count) - 1);
  if (helpers == 0) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  run_with_helpers(count, task, helpers);
}

void side_by_side(Execution execution, const std::function<void()>& first, const std::function<void()>& second) {
  parallel_for(2, [&](std::size_t part) { part == 0 ? first() : second(); }, execution == Execution::Parallel ? 2 : 1);
}

void parallel_ranges(std::size_t count, std::size_t min_chunk, Execution execution,
                     const std::function<void(std::size_t, std::size_t)>& task) {
  if (count == 0) return;
  const std::size_t hw = hardware_threads();
  std::size_t chunks = execution == Execution::Parallel
                           ? std::min(hw * 4, std::max<std::size_t>(1, count / std::max<std::size_t>(1, min_chunk)))
                           : 1;
  if (chunks <= 1) {
    task(0, count);
    return;
  }
  const std::size_t size = (count + chunks - 1) / chunks;
  chunks = (count + size - 1) / size;
  parallel_for(chunks, [&](std::size_t c) { task(c * size, std::min(count, (c + 1) * size)); });
}

}  // namespace quarvel
