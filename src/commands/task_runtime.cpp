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
        bool woke = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !queue_.empty(); });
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
  static auto* pool = new WorkerPool(2, std::max(2u, std::thread::hardware_concurrency()));
  return *pool;
}

WorkerPool& blocking_pool() {
  static auto* pool = new WorkerPool(0, 512);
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
