// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/run.h"

#include <memory>
#include <optional>
#include <string>

#include "app/context.h"
#include "app/fatal.h"
#include "app/setup.h"
#include "app/test_hooks.h"
#include "commands/dispatcher.h"
#include "shell/gtk/event_hub.h"
#include "shell/gtk/folder_watch.h"
#include "shell/gtk/shell_app.h"
#include "shell/gtk/platform_plugins.h"
#ifdef QUARVEL_TEST_HOOKS
#include "app/test_commands.h"  // linked into the test build alone
#endif

namespace quarvel::app {

namespace {

// A folder the page opens as its workspace is followed for that window once it is
// ready, so that the page's list shows what comes and goes; the watch is in place
// before the page hears the answer and reads the folder. A folder whose workspace
// could not be made (a read-only one) is followed all the same: the page still lists it.
void follow_opened_workspace(shell::ShellApp& shell, CommandRequest& request) {
  if (request.name != "init_workspace_command") return;
  auto path = request.args.find("workspacePath");
  if (path == request.args.end() || !path->is_string()) return;
  request.respond = [&shell, window = request.window, folder = path->get<std::string>(),
                     respond = std::move(request.respond)](Answer answer) {
    // Only a folder the user chose is followed: naming a folder as a workspace grants
    // the page nothing, not even the names of what changes there.
    shell.main_queue().post([&shell, window, folder] {
      const std::optional<std::string> resolved = shell::resolve_path(folder);
      if (resolved && shell.path_grants().allows(*resolved, shell::kReadAccess))
        shell.folder_watch().watch(window, folder);
    });
    respond(std::move(answer));
  };
}

}  // namespace

void run() {
  shell::ShellOptions options;
  options.automation = test_build();
  options.mark_test_page = test_build();

  // Everything below lives until the process ends inside the event loop.
  auto* state = new AppState();
  auto* dispatcher = new Dispatcher(*state);

  auto* shell = new shell::ShellApp(options);
  // The commands reach what the page's file access reaches, and no further.
  state->paths = new shell::GrantedPaths(shell->path_grants());
  shell->add_plugin(shell::make_opener_plugin());
  shell->add_plugin(shell::make_dialog_plugin(*shell));
  shell->add_plugin(shell::make_fs_plugin(*shell));
  shell->add_plugin(shell::make_updater_plugin(*shell, updater_test_overrides()));
  shell->add_plugin(shell::make_process_plugin(*shell));

  shell->set_command_handler([dispatcher, state, shell](CommandRequest request) {
    follow_opened_workspace(*shell, request);
#ifdef QUARVEL_TEST_HOOKS
    if (handle_test_command(request, *state, *shell)) return true;
#else
    (void)state;
#endif
    return dispatcher->invoke_handler(std::move(request));
  });

  shell::ShellContext context = build_context_on_thread(shell::embedded_page_assets());
  shell->set_setup(
      [state, dir = find_app_data_dir(context.config)](shell::ShellApp& app) { setup_app(app, *state, dir); });

  Status built =
      test_hook("build") ? fail(AppError::processing("forced by the test hook")) : shell->build(std::move(context));
  if (!built) fatal("error while running the application", built.error().message);
  state->events = &shell->events();
  shell->run();
}

}  // namespace quarvel::app
