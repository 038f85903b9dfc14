// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/task_runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "base/app_error.h"

namespace quarvel {

namespace {

// Runtime workers only read arguments and answer, so two kept threads answer quick
// commands without a thread start each time.
constexpr std::size_t kRuntimeKeptWorkers = 2;
// The runtime grows to one worker per hardware thread, and to at least two where the
// count is unknown (reported as 0) or 1, so one answer never waits behind another.
constexpr unsigned kRuntimeMinWorkerCap = 2;
// An idle program holds no blocking threads: bodies come in bursts, and each starts
// its thread on demand.
constexpr std::size_t kBlockingKeptWorkers = 0;
// Each body gets its own thread, so a slow image never holds up another; the cap bounds
// the threads (and their stacks) when the page sends far more commands than that.
constexpr std::size_t kBlockingMaxWorkers = 512;
// A thread beyond the kept ones leaves after this long without a job: long enough to
// serve a burst (a folder's thumbnails) on the same threads, short enough to let go soon.
constexpr std::chrono::seconds kWorkerIdleTime{10};

// A queue served by threads that are started on demand up to `max_threads`;
// idle threads beyond `keep_threads` leave after a while.
class WorkerPool {
 public:
  WorkerPool(std::size_t keep_threads, std::size_t max_threads) : keep_(keep_threads), max_(max_threads) {}

  void post(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ > 0) {
      cv_.notify_one();
    } else if (threads_ < max_) {
      ++threads_;
      std::thread([this] { serve(); }).detach();
    }
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (queue_.empty()) {
        ++idle_;
        bool woke = cv_.wait_for(lock, kWorkerIdleTime, [&] { return !queue_.empty(); });
        --idle_;
        if (!woke && threads_ > keep_) {
          --threads_;
          return;
        }
      }
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  std::size_t threads_ = 0;
  const std::size_t keep_;
  const std::size_t max_;
};

std::atomic<std::uint64_t> next_job_id{1};

WorkerPool& runtime_pool() {
  static auto* pool = new WorkerPool(kRuntimeKeptWorkers, std::max(kRuntimeMinWorkerCap, std::thread::hardware_concurrency()));
  return *pool;
}

WorkerPool& blocking_pool() {
  static auto* pool = new WorkerPool(kBlockingKeptWorkers, kBlockingMaxWorkers);
  return *pool;
}

}  // namespace

void TaskRuntime::spawn(std::function<void()> task) { runtime_pool().post(std::move(task)); }

void TaskRuntime::spawn_blocking(std::function<void()> job, std::function<void(const JobFailure*)> then) {
  const std::uint64_t id = next_job_id++;
  blocking_pool().post([id, job = std::move(job), then = std::move(then)] {
    std::optional<JobFailure> failure;
    try {
      job();
    } catch (const std::exception& e) {
      failure = JobFailure{fmt::format("task {} panicked with message {}", id, debug_quoted(e.what()))};
    } catch (...) {
      failure = JobFailure{fmt::format("task {} panicked", id)};
    }
    then(failure ? &*failure : nullptr);
  });
}

TaskRuntime& task_runtime() {
  static TaskRuntime runtime;
  return runtime;
}

}  // namespace quarvel
