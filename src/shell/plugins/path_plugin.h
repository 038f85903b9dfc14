// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The path module: pure operations on path texts, plus the well-known folders.
#include "shell/plugins/plugin.h"

namespace quarvel::shell {

class PathPlugin final : public Plugin {
 public:
  explicit PathPlugin(std::string identifier) : identifier_(std::move(identifier)) {}
  std::string_view name() const override { return "path"; }
  bool call(PluginCall& call) override;

 private:
  std::string identifier_;
};

}  // namespace quarvel::shell
