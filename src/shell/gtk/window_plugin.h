// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window and web-view modules: what the page may read of its window.
#include "shell/plugins/plugin.h"

namespace quarvel::shell {

class ShellApp;

class WindowPlugin final : public Plugin {
 public:
  explicit WindowPlugin(ShellApp& app) : app_(app) {}
  std::string_view name() const override { return "window"; }
  bool call(PluginCall& call) override;

 private:
  ShellApp& app_;
};

class WebviewPlugin final : public Plugin {
 public:
  explicit WebviewPlugin(ShellApp& app) : app_(app) {}
  std::string_view name() const override { return "webview"; }
  bool call(PluginCall& call) override;

 private:
  ShellApp& app_;
};

}  // namespace quarvel::shell
