// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/parallel/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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

// Worker threads started once, on first use, and kept for the life of the process:
// starting threads for every call costs more than the work of many calls. Callers
// always work on their own job too, so a job nested inside another never waits
// for a worker that is not coming.
std::atomic<bool> started{false};

class WorkerPool {
 public:
  static WorkerPool& instance() {
    static WorkerPool* pool = new WorkerPool();  // never destroyed: workers may outlive main's statics
    return *pool;
  }

  unsigned size() const { return static_cast<unsigned>(workers_.size()); }

  void run(std::size_t count, const std::function<void(std::size_t)>& task, unsigned helpers) {
    auto job = std::make_shared<Job>(count, &task);
    if (helpers > 0) {
      std::lock_guard lock(mutex_);
      for (unsigned h = 0; h < helpers; ++h) queue_.push_back(job);
    }
    wake_.notify_all();
    job->drain();
    {
      std::unique_lock lock(job->mutex);
      job->all_done.wait(lock, [&] { return job->finished.load(std::memory_order_acquire) == job->count; });
    }
    if (job->first_error) std::rethrow_exception(job->first_error);
  }

 private:
  WorkerPool() {
    const unsigned hw = hardware_threads();
    for (unsigned t = 1; t < hw; ++t) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // fewer workers: callers do the rest themselves
      }
    }
    for (auto& w : workers_) w.detach();
    started.store(true, std::memory_order_release);
  }

  void work() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!job->exhausted()) job->drain();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;  // one entry per helper a job asked for
  std::vector<std::thread> workers_;
};

}  // namespace

bool workers_running() { return started.load(std::memory_order_acquire); }

unsigned hardware_threads() {
  static const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  return threads;
}

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& task, unsigned threads) {
  if (count == 0) return;
  // Work for the calling thread alone never starts the workers: starting them
  // costs more than many small steps.
  if (threads == 1 || count == 1 || hardware_threads() == 1) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  WorkerPool& pool = WorkerPool::instance();
  const unsigned available = pool.size() + 1;
  const unsigned wanted = threads == 0 ? available : std::min(threads, available);
  const auto helpers = static_cast<unsigned>(std::min<std::size_t>(wanted, count) - 1);
  if (helpers == 0) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  pool.run(count, task, helpers);
}

void side_by_side(Execution execution, const std::function<void()>& first, const std::function<void()>& second) {
  parallel_for(2, [&](std::size_t part) { part == 0 ? first() : second(); }, execution == Execution::Parallel ? 2 : 1);
}

void parallel_ranges(std::size_t count, std::size_t min_chunk, Execution execution,
                     const std::function<void(std::size_t, std::size_t)>& task) {
  if (count == 0) return;
  const std::size_t hw = hardware_threads();
  std::size_t chunks =
      execution == Execution::Parallel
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
