// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop shell on GTK 3 and WebKitGTK: builds the application from its
// context and plugins, creates the windows, serves the page and runs the loop.
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shell/app_config.h"
#include "shell/page_assets.h"
#include "shell/plugins/path_grants.h"
#include "shell/plugins/plugin_router.h"
#include "shell/updater/program_launch.h"
#include "shell/gtk/main_queue.h"

namespace quarvel::shell {

class EventHub;
class FolderWatch;

// What the application hands the shell: configuration, grants and page.
struct ShellContext {
  AppConfig config;
  GrantTable grants;
  const PageAssetSet* assets = nullptr;
  std::span<const std::uint8_t> window_icon_rgba;  // 32 x 32
};

// Switches that only a test build of the program sets.
struct ShellOptions {
  bool automation = false;      // honour a WebDriver session
  bool mark_test_page = false;  // tell the page it runs under test
};

struct ShellWindow {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
};

class ShellApp {
 public:
  using Setup = std::function<void(ShellApp&)>;

  explicit ShellApp(ShellOptions options);
  ~ShellApp();

  // Builder: plugins in their initialisation order, the setup callback, the handler of own commands.
  void add_plugin(std::unique_ptr<Plugin> plugin);
  void set_setup(Setup setup) { setup_ = std::move(setup); }
  void set_command_handler(CommandHandler handler) { handler_ = std::move(handler); }

  // Takes the context and sets up GTK, the web context and the plugins; the reason on failure.
  Status build(ShellContext context);
  // Runs the event loop; exits the process with the loop's code.
  [[noreturn]] void run();

  const AppConfig& config() const { return context_.config; }
  MainQueue& main_queue() { return queue_; }
  EventHub& events() { return *events_; }
  FolderWatch& folder_watch() { return *folder_watch_; }
  ShellWindow* window(std::string_view label);
  const std::vector<std::unique_ptr<ShellWindow>>& windows() const { return windows_; }
  ShellWindow* window_of_view(WebKitWebView* view);
  // How this process was started, recorded before anything could change it.
  const ProgramLaunch& launch() const { return launch_; }
  // The paths the user chose for the page (dialogs, drops) and the data folder.
  PathGrants& path_grants() { return path_grants_; }
  // A test build's stand-in for the user at the file choosers: while an answer is
  // set for "open" or "save", the dialog plugin gives it (and grants it) at once.
  void set_scripted_dialog(std::string operation, nlohmann::json answer) {
    scripted_dialogs_[std::move(operation)] = std::move(answer);
  }
  const nlohmann::json* scripted_dialog(const std::string& operation) const {
    if (!options_.automation) return nullptr;
    auto it = scripted_dialogs_.find(operation);
    return it == scripted_dialogs_.end() ? nullptr : &it->second;
  }
  // Ends the loop; run() then exits with `code`.
  void exit(int code);
  // Whether the view shows the application's own page.
  bool shows_own_page(WebKitWebView* view) const;
  void route(std::string name, nlohmann::json args, const CallOrigin& origin, Responder respond);

 private:
  static int first_event(void* self);
  static std::string fmt_shell_version();
  void create_window(const WindowSettings& settings);
  void destroy_window(ShellWindow* w);

  ShellContext context_;
  ShellOptions options_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  Setup setup_;
  CommandHandler handler_;
  std::unique_ptr<PluginRouter> router_;
  std::unique_ptr<EventHub> events_;
  std::unique_ptr<FolderWatch> folder_watch_;
  MainQueue queue_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::unique_ptr<ShellWindow>> windows_;
  ProgramLaunch launch_;
  PathGrants path_grants_;
  std::map<std::string, nlohmann::json> scripted_dialogs_;  // main thread only
  int exit_code_ = 0;
  bool ended_ = false;

  friend struct ShellCallbacks;
};

// The application's own page: scheme and the start of every URL it serves.
inline constexpr const char* kAppScheme = "quarvel";
inline constexpr const char* kAppOrigin = "quarvel://localhost";

}  // namespace quarvel::shell
