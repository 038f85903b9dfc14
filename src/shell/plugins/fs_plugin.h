// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file-system plugin: stat, read directory, read and write files, exists and
// create directory, each on paths inside the call's scope only.
#include "shell/plugins/plugin.h"

namespace quarvel::shell {

class FsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "fs"; }
  bool call(PluginCall& call) override;
};

// The operation's answer, for tests and hosts that answer synchronously; nothing
// when the plugin has no such operation.
std::optional<Answer> run_fs_operation(std::string_view operation, const nlohmann::json& args, const ScopeRecord& scope);

}  // namespace quarvel::shell
