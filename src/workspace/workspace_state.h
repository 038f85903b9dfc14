// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A workspace's state folder W/.quarvel: loading and saving its state document,
// creating its sub-folders, and finding or creating the record of one source image.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "workspace/state_document.h"
#include "workspace/workspace_folder.h"

namespace quarvel {

// One command's copy of a workspace's document; changes reach the disk only
// through save_workspace_state.
struct LoadedWorkspace {
  std::filesystem::path root;       // the workspace path exactly as given
  std::filesystem::path state_dir;  // root / ".quarvel"
  WorkspaceState state;
};

std::filesystem::path state_dir_of(const std::filesystem::path& root);

// The document of a workspace with no state file yet.
WorkspaceState default_workspace_state(std::string_view workspace_path);

// Reads W/.quarvel/state.json, or builds the default document when that path does
// not exist. Any other failure to look at or read it is Io (never the default, so a
// passing fault cannot lead a later save to drop the sources), a state folder that
// is a symbolic link included; a bad document is Json. Never writes.
Result<LoadedWorkspace> load_workspace_state(std::string_view workspace_path);

// A loaded workspace that holds `state` as given, without reading anything.
LoadedWorkspace workspace_with_state(std::string_view workspace_path, WorkspaceState state);

// Creates the state folder (and missing parents) and replaces state.json with the
// pretty document, through a temporary file and a rename. A document larger than
// its reader accepts (kDocumentSizeLimit) is not written: Io naming it and the limit.
Status save_workspace_state(const LoadedWorkspace& workspace);

// Creates cache, then thumbnails, then saves.
Status init_workspace_dirs(const LoadedWorkspace& workspace);

// The record stored under `relative_path` (exact text); when missing, hashes
// root / relative_path and inserts a new record in memory. Never saves. The pointer
// stays valid while the workspace's sources are not erased from.
Result<SourceState*> get_or_create_source(LoadedWorkspace& workspace, std::string_view relative_path);

// A record for a newly seen source: one original version "v1", made now.
SourceState new_source_state(std::string hash);

// RFC 3339 in UTC with +00:00 and 0, 3, 6 or 9 fraction digits: the fewest that
// hold the nanoseconds exactly.
std::string rfc3339_utc(std::chrono::sys_time<std::chrono::nanoseconds> time);
std::string current_time_text();

// How long a change of a workspace's document waits for another one to finish.
inline constexpr std::chrono::seconds kStateLockWait{15};

// Serialises load -> change -> save of one workspace's document across processes
// (other windows, the command host) and threads: the lock on .quarvel/state.lock,
// held until this is destroyed. Commands that write state.json hold it for their
// whole body.
class WorkspaceWriteLock {
 public:
  // For the commands whose work is to make the workspace (init) or write its whole
  // document (save): creates the workspace folder and its state folder where
  // missing, waits up to kStateLockWait for the lock, then removes what killed
  // writers left in the state folder. Io naming the lock file when it cannot be
  // taken or stays held; the state folder's refusals of checked_state_dir.
  static Result<WorkspaceWriteLock> take(std::string_view workspace_path);
  // The same where the workspace and its state folder are there already, making
  // nothing but the lock file in it; nullopt (and nothing made) where either is
  // missing, so that a path that is not a workspace is left as it is. The
  // folders' other refusals as loading the document gives them.
  static Result<std::optional<WorkspaceWriteLock>> take_existing(std::string_view workspace_path);

 private:
  explicit WorkspaceWriteLock(FileLock lock) : lock_(std::move(lock)) {}
  static Result<WorkspaceWriteLock> take_in(const OpenFolder& state_dir);
  FileLock lock_;
};

}  // namespace quarvel
