// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/workspace_bodies.h"

#include "base/file_read.h"
#include "workspace/file_hash.h"
#include "workspace/workspace_state.h"

namespace quarvel {

Status init_workspace_body(const std::string& workspace_path) {
  QV_TRY(lock, WorkspaceWriteLock::take(workspace_path));
  QV_TRY(loaded, load_workspace_state(workspace_path));
  advance_revision(loaded.state, loaded.state.revision);
  return init_workspace_dirs(loaded);
}

Result<WorkspaceState> load_workspace_body(const std::string& workspace_path) {
  QV_TRY(loaded, load_workspace_state(workspace_path));
  return std::move(loaded.state);
}

Status save_state_body(const std::string& workspace_path, WorkspaceState state) {
  QV_TRY(lock, WorkspaceWriteLock::take(workspace_path));
  QV_TRY(on_disk, load_state_to_replace(workspace_path));
  const auto previous = on_disk.revision;
  WorkspaceState merged = merge_saved_state(std::move(state), std::move(on_disk));
  advance_revision(merged, previous);
  return save_workspace_state(workspace_with_state(workspace_path, std::move(merged)));
}

Result<SourceState> get_source_state_body(const std::string& workspace_path, const std::string& relative_path) {
  QV_TRY(loaded, load_workspace_state(workspace_path));
  QV_TRY(source, get_or_create_source(loaded, relative_path));
  return *source;
}

Status add_version_body(const std::string& workspace_path, const std::string& relative_path, ImageVersion version) {
  QV_TRY(lock, WorkspaceWriteLock::take_existing(workspace_path));
  if (!lock) {
    // No state folder yet: the source is looked at first, so that a path that is
    // no workspace, or names no source, is refused with nothing made there. The
    // document is then loaded again under the lock, as another command may have
    // made it meanwhile.
    QV_TRY(unlocked, load_workspace_state(workspace_path));
    QV_CHECK(get_or_create_source(unlocked, relative_path));
    QV_TRY(made, WorkspaceWriteLock::take(workspace_path));
    lock.emplace(std::move(made));
  }
  QV_TRY(loaded, load_workspace_state(workspace_path));
  QV_TRY(source, get_or_create_source(loaded, relative_path));
  source->versions.push_back(std::move(version));
  advance_revision(loaded.state, loaded.state.revision);
  return save_workspace_state(loaded);
}

Result<std::string> backup_original_body(const std::string& workspace_path, const std::string& relative_path) {
  QV_TRY(loaded, load_workspace_state(workspace_path));
  auto folder = WorkspaceFolder::open(workspace_path);
  if (!folder) return fail(folder_error(folder.error()));
  // Read from the workspace's own folders, never through a link, and written from
  // the very bytes that were hashed, so the backup always matches its name even if
  // the source changes meanwhile.
  QV_TRY(file, folder->locate((loaded.root / std::filesystem::path(relative_path)).string()));
  QV_TRY(bytes, read_regular_file(file.folder, file.name, kImageFileSizeLimit));
  const std::string name = backup_name(sha256_hex(bytes));
  auto cache = folder->cache_dir();
  if (!cache) return fail(folder_error(cache.error()));
  QV_CHECK(keep_backup(*cache, name, bytes, file.folder.path_of(file.name).string()));
  return name;
}

}  // namespace quarvel
