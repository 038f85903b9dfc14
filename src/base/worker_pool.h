// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one worker facility of the program: a queue of jobs served by threads that
// start on demand up to a cap and leave after a while without work. The command
// runtime, the shell's plugins, the batch and the engine's parallel loops
// (engine/parallel) post to pools of this kind in place of starting a thread per call.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "base/app_error.h"

namespace quarvel {

// A thread beyond the kept ones leaves after this long without a job: long enough to
// serve a burst (a folder's thumbnails) on the same threads, short enough to let go soon.
inline constexpr std::chrono::milliseconds kWorkerIdleTime{std::chrono::seconds{10}};

struct WorkerPoolLimits {
  std::size_t kept_threads = 0;  // stay when idle
  std::size_t max_threads = 1;   // never more at once; jobs beyond them wait in the queue
  std::chrono::milliseconds idle_time = kWorkerIdleTime;
};

// The processor's hardware threads, at least 1 (asked once: the question costs a
// system call).
unsigned hardware_threads();

class WorkerPool {
 public:
  explicit WorkerPool(WorkerPoolLimits limits) : limits_(limits) {}
  // A pool for the whole life of the process. It is never destroyed, as a job may
  // still run while the process's statics are torn down; at exit the jobs still
  // queued are dropped, the idle threads leave and every thread that left is joined,
  // and a thread still busy with a job is let go to end with the process.
  static WorkerPool& lasting(WorkerPoolLimits limits);
  // Runs every job still queued, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`, starting a thread when none is idle and the cap allows. When no
  // thread serves the pool and none could be started, the job is not kept and the
  // error says why ("no worker thread could be started: …"). Jobs run in the order
  // they were posted; a job must not throw.
  Status post(std::function<void()> job);

 private:
  using Threads = std::list<std::thread>;
  void serve(Threads::iterator self);
  void shut_down_at_exit();

  const WorkerPoolLimits limits_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  std::deque<std::function<void()>> queue_;
  Threads threads_;                    // running, each holding its own node
  std::vector<std::thread> finished_;  // left on idle, joined by the next post
  std::size_t idle_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
};

// The process's pool for jobs that block on the disk, the network or a long
// computation (command bodies, file reads, downloads); it lives until the process ends.
WorkerPool& blocking_pool();

}  // namespace quarvel
