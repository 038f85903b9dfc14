// SPDX-License-Identifier: GPL-3.0-or-later
// The six commands over a workspace's state folder. Each reads its arguments on
// the runtime worker and runs its body (commands/workspace_bodies) on the blocking pool.
#include "commands/answers.h"
#include "commands/args.h"
#include "commands/command_table.h"
#include "commands/workspace_bodies.h"
#include "workspace/state_document.h"

namespace quarvel {

// Two path policies: one checks only the workspace folder, the other also requires relativePath to
// lie within that workspace.
void register_workspace_commands(CommandTable& table) {
  const PathArgs workspace = {{"workspacePath", PathUse::Folder}};
  const PathArgs file_of_workspace = {{"workspacePath", PathUse::Folder}, {"relativePath", PathUse::InWorkspace}};
  table.add_task(
      "init_workspace_command",
      [](const CommandRequest& r, AppState&) -> TaskStep {
        QV_ARG(workspace_path, required_workspace_arg(r, "workspacePath"));
        // value_json turns the body's status into the answer, so a failed init answers with its
        // error instead of a value.
        return Body([=] { return value_json(init_workspace_body(workspace_path)); });
      },
      workspace);

  table.add_task(
      "load_workspace_command",
      [](const CommandRequest& r, AppState&) -> TaskStep {
        QV_ARG(workspace_path, required_workspace_arg(r, "workspacePath"));
        // Bodies that return data name Result<std::string> as their return type so that QV_TRY can
        // pass a load error straight through before the state is turned into JSON.
        return Body([=]() -> Result<std::string> {
          QV_TRY(state, load_workspace_body(workspace_path));
          return workspace_state_to_json(state);
        });
      },
      workspace);

  table.add_task(
      "save_workspace_command",
      [](const CommandRequest& r, AppState&) -> TaskStep {
        QV_ARG(workspace_path, required_workspace_arg(r, "workspacePath"));
        // The whole state document is read from the request and copied into the body, which merges
        // it with what is on disk rather than overwriting it.
        QV_ARG(state, required_arg<WorkspaceState>(r, "state"));
        return Body([=] { return value_json(save_state_body(workspace_path, state)); });
      },
      workspace);

  table.add_task(
      "get_source_state_command",
      [](const CommandRequest& r, AppState&) -> TaskStep {
        QV_ARG(workspace_path, required_workspace_arg(r, "workspacePath"));
        // The relative path is read as an ordinary path here; the file_of_workspace policy
        // registered below is what ties it to the workspace.
        QV_ARG(relative_path, required_path_arg(r, "relativePath"));
        return Body([=]() -> Result<std::string> {
          QV_TRY(source, get_source_state_body(workspace_path, relative_path));
          return source_state_to_json(source);
        });
      },
      file_of_workspace);

  table.add_task(
      "add_version_command",
      [](const CommandRequest& r, AppState&) -> TaskStep {
        QV_ARG(workspace_path, required_workspace_arg(r, "workspacePath"));
        QV_ARG(relative_path, required_path_arg(r, "relativePath"));
        QV_ARG(version, required_arg<ImageVersion>(r, "version"));
        // The version record is copied into the body and appended under the workspace write lock
        // there.
        return Body([=] { return value_json(add_version_body(workspace_path, relative_path, version)); });
      },
      file_of_workspace);

  table.add_task(
      "backup_original_command",
      [](const CommandRequest& r, AppState&) -> TaskStep {
        QV_ARG(workspace_path, required_workspace_arg(r, "workspacePath"));
        QV_ARG(relative_path, required_path_arg(r, "relativePath"));
        return Body([=]() -> Result<std::string> {
          QV_TRY(name, backup_original_body(workspace_path, relative_path));
          // The backup's file name is answered as a JSON string.
          return json_string_text(name);
        });
      },
      file_of_workspace);
}

}  // namespace quarvel
