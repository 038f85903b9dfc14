// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One first-in-first-out path onto the GTK main thread. Answers and events both
// go through it, so the page sees events before the answer of the command that
// emitted them.
#include <deque>
#include <functional>
#include <mutex>

namespace quarvel::shell {

class MainQueue {
 public:
  // Callable from any thread; the task runs later on the main thread, after every
  // task posted before it. Never runs inline, even when posted from the main thread.
  void post(std::function<void()> task);

 private:
  static int drain(void* self);
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
};

}  // namespace quarvel::shell
