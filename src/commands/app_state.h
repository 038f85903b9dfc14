// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application's managed state: registered once at start-up (the store first,
// then the batch cancel flag) and looked up by the commands.
#include <atomic>
#include <memory>
#include <mutex>

#include "base/command_request.h"
#include "base/path_policy.h"
#include "store/project_store.h"

namespace quarvel {

// The store behind the outer lock; every store command holds `outer` for its operation.
struct ManagedStore {
  std::mutex outer;
  ProjectStore store;
  explicit ManagedStore(ProjectStore s) : store(std::move(s)) {}
};

using BatchCancelFlag = std::shared_ptr<std::atomic<bool>>;

struct AppState {
  std::shared_ptr<ManagedStore> store;  // null until registered
  BatchCancelFlag batch_cancel;         // null until registered
  EventSink* events = nullptr;          // the shell's event sink (the `app` handle)
  // Where the commands' path arguments may lead: the window installs the user's
  // grants before the first request; a host that installs nothing lets them go anywhere.
  const PathPolicy* paths = &free_paths();

  void register_store(ProjectStore s) { store = std::make_shared<ManagedStore>(std::move(s)); }
  void register_batch_cancel_flag() { batch_cancel = std::make_shared<std::atomic<bool>>(false); }
};

}  // namespace quarvel
