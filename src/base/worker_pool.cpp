// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/worker_pool.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace quarvel {

namespace {

// An idle program holds no blocking threads: blocking jobs come in bursts, and each
// starts its thread on demand.
constexpr std::size_t kBlockingKeptWorkers = 0;
// Each blocking job gets its own thread, so a slow image or download never holds up
// another; the cap bounds the threads (and their stacks) when the page sends far
// more calls than that.
constexpr std::size_t kBlockingMaxWorkers = 512;

void join_all(std::vector<std::thread>& threads) {
  for (auto& t : threads) t.join();
  threads.clear();
}

// The pools that last as long as the process, shut down by one exit handler.
std::mutex lasting_mutex;
std::vector<WorkerPool*>* lasting_pools = nullptr;

}  // namespace

unsigned hardware_threads() {
  static const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  return threads;
}

WorkerPool& WorkerPool::lasting(WorkerPoolLimits limits) {
  auto* pool = new WorkerPool(limits);
  std::lock_guard lock(lasting_mutex);
  if (!lasting_pools) {
    lasting_pools = new std::vector<WorkerPool*>;
    std::atexit([] {
      std::vector<WorkerPool*> pools;
      {
        std::lock_guard lock(lasting_mutex);
        pools = *lasting_pools;
      }
      for (auto* p : pools) p->shut_down_at_exit();
    });
  }
  lasting_pools->push_back(pool);
  return *pool;
}

void WorkerPool::shut_down_at_exit() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  queue_.clear();
  wake_.notify_all();
  drained_.wait(lock, [&] { return threads_.size() == busy_; });
  for (auto& busy : threads_) busy.detach();
  auto finished = std::move(finished_);
  lock.unlock();
  join_all(finished);
}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  drained_.wait(lock, [&] { return threads_.empty(); });
  auto finished = std::move(finished_);
  lock.unlock();
  join_all(finished);
}

Status WorkerPool::post(std::function<void()> job) {
  std::vector<std::thread> finished;
  std::unique_lock lock(mutex_);
  finished.swap(finished_);
  queue_.push_back(std::move(job));
  std::string cause = "the pool allows none";
  // An idle thread takes the job unless every idle one already has a job waiting for it.
  if (queue_.size() <= idle_) {
    wake_.notify_one();
  } else if (threads_.size() < limits_.max_threads) {
    auto self = threads_.emplace(threads_.end());
    try {
      // The new thread waits for the lock, so its node is filled in before it looks.
      *self = std::thread([this, self] { serve(self); });
    } catch (const std::system_error& e) {
      threads_.erase(self);
      cause = os_error_text(e.code());
    }
  }
  if (threads_.empty()) {
    queue_.pop_back();
    lock.unlock();
    join_all(finished);
    return fail(AppError::processing("no worker thread could be started: " + cause));
  }
  lock.unlock();
  join_all(finished);
  return {};
}

void WorkerPool::serve(Threads::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    while (queue_.empty()) {
      if (stopping_) {
        finished_.push_back(std::move(*self));
        threads_.erase(self);
        drained_.notify_all();
        return;
      }
      ++idle_;
      bool woke = wake_.wait_for(lock, limits_.idle_time, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!woke && threads_.size() > limits_.kept_threads) {
        finished_.push_back(std::move(*self));
        threads_.erase(self);
        drained_.notify_all();
        return;
      }
    }
    auto job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    --busy_;
  }
}

WorkerPool& blocking_pool() {
  static WorkerPool& pool = WorkerPool::lasting({kBlockingKeptWorkers, kBlockingMaxWorkers, kWorkerIdleTime});
  return pool;
}

}  // namespace quarvel
