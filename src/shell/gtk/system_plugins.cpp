// SPDX-License-Identifier: GPL-3.0-or-later
// The link opener, the file system, the process and the updater plugins.
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>

#include "shell/plugins/fs_plugin.h"
#include "shell/gtk/platform_plugins.h"
#include "shell/gtk/shell_app.h"
#include "shell/updater/program_launch.h"
#include "shell/updater/updater_plugin.h"

namespace quarvel::shell {

namespace {

// Implements the opener and process plugins and the factories that build them and the file-system
// and updater plugins from a ShellApp. Each plugin's call checks the operation name: for an
// operation it handles, it answers through call.respond and returns true, and otherwise it returns
// false. gerror_text turns a GError into its message and frees the GError. The factories hand over
// the app's path grants, launch record and configuration. The updater gets a closure, so its
// settings are computed when the closure is called rather than when the plugin is made.
std::string gerror_text(GError* e) {
  std::string t = e ? e->message : "unknown error";
  if (e) g_error_free(e);
  return t;
}

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  bool call(PluginCall& call) override {
    if (call.operation == "open_url") {
      auto url = plugin_arg<std::string>(call.args, "url");
      if (!url) {
        call.respond(shell_error_answer(url.error()));
      } else if (!scope_allows_url(call.scope, *url)) {
        call.respond(shell_error_answer(fmt::format("Not allowed to open url {}", *url)));
      } else {
        GError* error = nullptr;
        // Success here means only that a handler was launched, and the answer is null.
        if (g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error))
          call.respond(ok_answer(null_json()));
        else
          call.respond(shell_error_answer(fmt::format("failed to open {}: {}", *url, gerror_text(error))));
      }
      return true;
    }
    if (call.operation == "reveal_item_in_dir") {
      auto path = plugin_arg<std::string>(call.args, "path");
      std::error_code ec;
      if (!path) {
        call.respond(shell_error_answer(path.error()));
      } else if (!std::filesystem::exists(*path, ec)) {
        call.respond(shell_error_answer(fmt::format("path does not exist: {}", *path)));
      } else {
        // Opens the item's folder with the system's file manager.
        std::string folder = std::filesystem::path(*path).parent_path().string();
        gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
        GError* error = nullptr;
        // If URI conversion fails, no launch is attempted, error stays null, and the answer reads
        // "unknown error".
        bool ok = uri && g_app_info_launch_default_for_uri(uri, nullptr, &error);
        g_free(uri);
        call.respond(ok ? ok_answer(null_json())
                        : shell_error_answer(fmt::format("failed to reveal {}: {}", *path, gerror_text(error))));
      }
      return true;
    }
    return false;
  }
};

class ProcessPlugin final : public Plugin {
 public:
  explicit ProcessPlugin(ShellApp& app) : app_(app) {}
  std::string_view name() const override { return "process"; }
  bool call(PluginCall& call) override {
    if (call.operation != "restart") return false;
    // The path, arguments and environment recorded at start: after an update the
    // running file is gone and its path holds the new one.
    if (auto started = start_program(app_.launch()); !started) {
      call.respond(shell_error_answer(started.error()));
      return true;
    }
    // The answer is given first, then stdio buffers are flushed. _exit ends the process without
    // running atexit handlers or static destructors.
    call.respond(ok_answer(null_json()));
    std::fflush(nullptr);
    _exit(0);
  }

 private:
  ShellApp& app_;
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }
std::unique_ptr<Plugin> make_fs_plugin(ShellApp& app) {
  // The fs plugin's reach is the app's path grants plus ProgramFiles built from the recorded
  // launch path.
  return std::make_unique<FsPlugin>(FsReach{&app.path_grants(), ProgramFiles(app.launch().path)});
}
std::unique_ptr<Plugin> make_updater_plugin(ShellApp& app, UpdaterOverrides overrides) {
  // The closure holds the app by reference and a copy of the overrides, so the plugin must not
  // outlive the app.
  return std::make_unique<UpdaterPlugin>(
      [&app, overrides] { return updater_settings(app.config(), app.launch().path, overrides); });
}
std::unique_ptr<Plugin> make_process_plugin(ShellApp& app) { return std::make_unique<ProcessPlugin>(app); }

}  // namespace quarvel::shell
