// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The async runtime of the commands: a few runtime workers that read arguments
// and answer, and a blocking pool that grows on demand for the bodies, so a slow
// image never holds up a quick command.
#include <cstdint>
#include <functional>
#include <string>

namespace quarvel {

// How a blocking job ended: normally, or stopped by an exception (described as
// "task {n} panicked with message \"…\"" or "task {n} panicked").
struct JobFailure {
  std::string description;
};

class TaskRuntime {
 public:
  // Runs `task` detached on a runtime worker.
  void spawn(std::function<void()> task);
  // Runs `job` on a blocking worker; `then` runs after it, on the same worker,
  // with the failure when the job threw.
  void spawn_blocking(std::function<void()> job, std::function<void(const JobFailure*)> then);
};

// The process's one runtime; its threads live until the process ends.
TaskRuntime& task_runtime();

}  // namespace quarvel
