// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file-system plugin: stat, read directory, read file and write file, each on
// paths that the user granted at run time or the call's build-time scope allows.
// A path is resolved before it is checked and checked again once it is open, so
// neither a `..`, a symbolic link nor a swap made in between leads anywhere else.
#include <memory>

#include "base/worker_pool.h"
#include "shell/plugins/path_grants.h"
#include "shell/plugins/plugin.h"

namespace quarvel::shell {

// What the plugin's checks consult besides the call's scope.
struct FsReach {
  const PathGrants* grants = nullptr;  // the user's choices; none: nothing granted at run time
  ProgramFiles program;                // never written
};

class FsPlugin final : public Plugin {
 public:
  // Calls run on `pool`; a call that no worker could take is answered with the error.
  explicit FsPlugin(FsReach reach, WorkerPool& pool = blocking_pool())
      : reach_(std::make_shared<const FsReach>(std::move(reach))), pool_(pool) {}
  std::string_view name() const override { return "fs"; }
  bool call(PluginCall& call) override;

 private:
  std::shared_ptr<const FsReach> reach_;
  WorkerPool& pool_;
};

// The operation's answer, for tests and hosts that answer synchronously; nothing
// when the plugin has no such operation.
std::optional<Answer> run_fs_operation(std::string_view operation, const nlohmann::json& args, const ScopeRecord& scope,
                                       const FsReach& reach);

}  // namespace quarvel::shell
