// SPDX-License-Identifier: GPL-3.0-or-later
// The four batch commands: start a run, cancel it, revert the last run of a
// workspace, and ask whether there is a run to revert.
#include "commands/answers.h"
#include "commands/args.h"
#include "commands/command_table.h"
#include "commands/settings_readers.h"
#include "commands/batch_bodies.h"
#include "workspace/batch_manifest.h"

namespace quarvel {

namespace {

TaskStep batch_process_command(const CommandRequest& request, AppState& app) {
  QV_ARG(paths, required_path_list_arg(request, "paths"));
  QV_ARG(workspace_path, optional_workspace_arg(request, "workspacePath"));
  QV_ARG(downscale_enabled, required_arg<bool>(request, "downscaleEnabled"));
  QV_ARG(background, optional_arg<BackgroundSettings>(request, "backgroundSettings"));
  QV_ARG(alpha, optional_arg<AlphaSettings>(request, "alphaSettings"));
  QV_ARG(merge, optional_arg<MergeSettings>(request, "mergeSettings"));
  QV_ARG(outline, optional_arg<OutlineSettings>(request, "outlineSettings"));
  if (!app.batch_cancel) return NoAnswer{};
  // A second run in the workspace is refused before it changes anything, the
  // cancel flag of the run going on included.
  std::shared_ptr<BatchRunLock> lock;
  if (workspace_path) {
    auto claimed = claim_batch_workspace(*workspace_path);
    if (!claimed) return error_answer(claimed.error());
    lock = std::move(*claimed);
  }
  app.batch_cancel->store(false, std::memory_order_relaxed);

  BatchJob job;
  if (EventSink* events = app.events)
    job.emit = [events](std::string_view event, std::string payload) { events->emit(event, std::move(payload)); };
  job.total = paths.size();
  job.paths = std::move(paths);
  job.workspace_path = std::move(workspace_path);
  job.steps = {background, downscale_enabled, alpha, merge, outline};
  job.cancel = app.batch_cancel;
  job.lock = std::move(lock);
  return Body([job = std::move(job)]() mutable -> Result<std::string> {
    batch_process_body(std::move(job));
    return null_json();
  });
}

TaskStep batch_cancel_command(const CommandRequest&, AppState& app) {
  if (!app.batch_cancel) return NoAnswer{};
  app.batch_cancel->store(true, std::memory_order_relaxed);
  return ok_answer(null_json());
}

TaskStep batch_revert_command(const CommandRequest& request, AppState&) {
  QV_ARG(workspace_path, required_workspace_arg(request, "workspacePath"));
  return Body([workspace_path = std::move(workspace_path)]() -> Result<std::string> {
    QV_TRY(result, batch_revert_body(workspace_path));
    return batch_revert_result_json(result);
  });
}

TaskStep batch_has_manifest_command(const CommandRequest& request, AppState&) {
  QV_ARG(workspace_path, required_workspace_arg(request, "workspacePath"));
  return ok_answer(bool_json(batch_manifest_exists(workspace_path)));
}

}  // namespace

void register_batch_commands(CommandTable& table) {
  const PathArgs workspace = {{"workspacePath", PathUse::Folder}};
  // Each file is rewritten, or its result goes to a new PNG beside it.
  table.add_task("batch_process_command", batch_process_command,
                 {{"paths", PathUse::WriteBeside}, {"workspacePath", PathUse::Folder}});
  table.add_task("batch_cancel_command", batch_cancel_command);
  table.add_task("batch_revert_command", batch_revert_command, workspace);
  table.add_task("batch_has_manifest_command", batch_has_manifest_command, workspace);
}

}  // namespace quarvel
