// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/gtk/main_queue.h"

#include <glib.h>

namespace quarvel::shell {

void MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (!scheduled_) {
    scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::drain, this, nullptr);
  }
}

int MainQueue::drain(void* self) {
  auto* q = static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q->mutex_);
    batch.swap(q->tasks_);
    q->scheduled_ = false;
  }
  // Tasks posted while these run schedule a new drain and so come after them.
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

}  // namespace quarvel::shell
