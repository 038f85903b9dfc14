// SPDX-License-Identifier: GPL-3.0-or-later
// The six commands over a workspace's state folder. Each reads its arguments on
// the runtime worker and runs its body on the blocking pool. Bodies that write
// state.json hold the workspace's write lock from load to save, so overlapping
// commands on one workspace never lose each other's changes.
#include <sys/stat.h>

#include "base/file_replace.h"
#include "commands/answers.h"
#include "commands/args.h"
#include "commands/command_table.h"
#include "engine/image/image_io.h"
#include "workspace/file_hash.h"
#include "workspace/state_document.h"
#include "workspace/workspace_state.h"

namespace quarvel {

namespace {

Status init_workspace_body(const std::string& workspace_path) {
  WorkspaceWriteLock lock(state_dir_of(workspace_path));
  QV_TRY(loaded, load_workspace_state(workspace_path));
  return init_workspace_dirs(loaded);
}

Result<WorkspaceState> load_workspace_body(const std::string& workspace_path) {
  QV_TRY(loaded, load_workspace_state(workspace_path));
  return std::move(loaded.state);
}

Status save_state_blocking_task(const std::string& workspace_path, WorkspaceState state) {
  auto workspace = workspace_with_state(workspace_path, std::move(state));
  WorkspaceWriteLock lock(workspace.state_dir);
  return save_workspace_state(workspace);
}

Result<SourceState> get_source_state_body(const std::string& workspace_path, const std::string& relative_path) {
  QV_TRY(loaded, load_workspace_state(workspace_path));
  QV_TRY(source, get_or_create_source(loaded, relative_path));
  return *source;
}

Status add_version_body(const std::string& workspace_path, const std::string& relative_path, ImageVersion version) {
  WorkspaceWriteLock lock(state_dir_of(workspace_path));
  QV_TRY(loaded, load_workspace_state(workspace_path));
  QV_TRY(source, get_or_create_source(loaded, relative_path));
  source->versions.push_back(std::move(version));
  return save_workspace_state(loaded);
}

Result<std::string> backup_original_body(const std::string& workspace_path, const std::string& relative_path) {
  QV_TRY(loaded, load_workspace_state(workspace_path));
  // The backup is written from the very bytes that were hashed, so its content
  // always matches its name even if the source changes meanwhile.
  QV_TRY(bytes, read_image_file(loaded.root / std::filesystem::path(relative_path)));
  const std::string name = backup_name(sha256_hex(bytes));
  const auto destination = cache_dir_of(loaded) / name;
  struct stat info{};
  if (::stat(destination.c_str(), &info) != 0) {
    if (auto written = replace_file(destination, std::span<const std::uint8_t>(bytes)); !written)
      return fail(AppError::io(written.error()));
  }
  return name;
}

Result<std::string> null_result(const Status& status) {
  if (!status) return fail(status.error());
  return null_json();
}

}  // namespace

void register_workspace_commands(CommandTable& table) {
  table.add_task("init_workspace_command", [](const CommandRequest& r, AppState&) -> TaskStep {
    QV_ARG(workspace_path, required_workspace_arg(r, "workspacePath"));
    return Body([=] { return null_result(init_workspace_body(workspace_path)); });
  });

  table.add_task("load_workspace_command", [](const CommandRequest& r, AppState&) -> TaskStep {
    QV_ARG(workspace_path, required_workspace_arg(r, "workspacePath"));
    return Body([=]() -> Result<std::string> {
      QV_TRY(state, load_workspace_body(workspace_path));
      return workspace_state_to_json(state);
    });
  });

  table.add_task("save_workspace_command", [](const CommandRequest& r, AppState&) -> TaskStep {
    QV_ARG(workspace_path, required_workspace_arg(r, "workspacePath"));
    QV_ARG(state, required_arg<WorkspaceState>(r, "state"));
    return Body([=] { return null_result(save_state_blocking_task(workspace_path, state)); });
  });

  table.add_task("get_source_state_command", [](const CommandRequest& r, AppState&) -> TaskStep {
    QV_ARG(workspace_path, required_workspace_arg(r, "workspacePath"));
    QV_ARG(relative_path, required_path_arg(r, "relativePath"));
    return Body([=]() -> Result<std::string> {
      QV_TRY(source, get_source_state_body(workspace_path, relative_path));
      return source_state_to_json(source);
    });
  });

  table.add_task("add_version_command", [](const CommandRequest& r, AppState&) -> TaskStep {
    QV_ARG(workspace_path, required_workspace_arg(r, "workspacePath"));
    QV_ARG(relative_path, required_path_arg(r, "relativePath"));
    QV_ARG(version, required_arg<ImageVersion>(r, "version"));
    return Body([=] { return null_result(add_version_body(workspace_path, relative_path, version)); });
  });

  table.add_task("backup_original_command", [](const CommandRequest& r, AppState&) -> TaskStep {
    QV_ARG(workspace_path, required_workspace_arg(r, "workspacePath"));
    QV_ARG(relative_path, required_path_arg(r, "relativePath"));
    return Body([=]() -> Result<std::string> {
      QV_TRY(name, backup_original_body(workspace_path, relative_path));
      return json_string_text(name);
    });
  });
}

}  // namespace quarvel
