// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The async runtime of the commands: a few runtime workers that read arguments
// and answer, and the process's blocking pool (base/worker_pool.h), which grows on
// demand, for the bodies, so a slow image never holds up a quick command.
#include <cstdint>
#include <functional>
#include <string>

#include "base/app_error.h"

namespace quarvel {

// How a blocking job ended: normally, or stopped by an exception (described as
// "task {n} panicked with message \"…\"" or "task {n} panicked").
struct JobFailure {
  std::string description;
};

class TaskRuntime {
 public:
  // Runs `task` detached on a runtime worker; the error when no worker could take it
  // (then `task` is dropped unrun).
  Status spawn(std::function<void()> task);
  // Runs `job` on a worker of the process's blocking pool; `then` runs after it, on
  // the same worker, with the failure when the job threw. The error when no worker
  // could take it (then neither runs).
  Status spawn_blocking(std::function<void()> job, std::function<void(const JobFailure*)> then);
};

// The process's one runtime; its pools last until the process ends.
TaskRuntime& task_runtime();

}  // namespace quarvel
