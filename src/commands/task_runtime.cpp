// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/task_runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>

#include "base/app_error.h"
#include "base/worker_pool.h"

namespace quarvel {

namespace {

// Runtime workers only read arguments and answer, so two kept threads answer quick
// commands without a thread start each time.
constexpr std::size_t kRuntimeKeptWorkers = 2;
// The runtime grows to one worker per hardware thread, and to at least two on a
// machine of one, so one answer never waits behind another.
constexpr unsigned kRuntimeMinWorkerCap = 2;
std::atomic<std::uint64_t> next_job_id{1};

WorkerPool& runtime_pool() {
  static WorkerPool& pool =
      WorkerPool::lasting({kRuntimeKeptWorkers, std::max(kRuntimeMinWorkerCap, hardware_threads()), kWorkerIdleTime});
  return pool;
}

}  // namespace

Status TaskRuntime::spawn(std::function<void()> task) { return runtime_pool().post(std::move(task)); }

Status TaskRuntime::spawn_blocking(std::function<void()> job, std::function<void(const JobFailure*)> then) {
  const std::uint64_t id = next_job_id++;
  return blocking_pool().post([id, job = std::move(job), then = std::move(then)] {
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
