// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The app module: the application's name, version and identifier from the configuration.
#include "shell/app_config.h"
#include "shell/plugins/plugin.h"

namespace quarvel::shell {

class AppPlugin final : public Plugin {
 public:
  AppPlugin(const AppConfig& config, std::string shell_version)
      : config_(config), shell_version_(std::move(shell_version)) {}
  std::string_view name() const override { return "app"; }
  bool call(PluginCall& call) override;

 private:
  const AppConfig& config_;
  std::string shell_version_;
};

}  // namespace quarvel::shell
