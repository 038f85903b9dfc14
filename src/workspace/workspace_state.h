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

// The most a state document may hold, counted in its compact layout (whitespace
// aside), and the most its file may be. The file's pretty layout is at most about
// twice the compact one, so a document that loads can always be written back, and
// one this program writes always loads; the file's limit is looked at before
// anything is read, so a huge document costs no time or memory.
inline constexpr std::uint64_t kStateContentLimit = 32ull * 1024 * 1024;
inline constexpr std::uint64_t kStateFileLimit = 4 * kStateContentLimit;

// Reads W/.quarvel/state.json, or builds the default document when that path does
// not exist. Any other failure to look at or read it is Io (never the default, so a
// passing fault cannot lead a later save to drop the sources), a state folder that
// is a symbolic link included, and so is a document past its limits (the text says
// how to go on); a bad document is Json. Never writes.
Result<LoadedWorkspace> load_workspace_state(std::string_view workspace_path);

// For a save that replaces the whole document: the document on disk, the default
// one where there is none, and also where the one there cannot be read as a
// document (broken, or past its limits), which the save then replaces; the other
// failures of load_workspace_state.
Result<WorkspaceState> load_state_to_replace(std::string_view workspace_path);

// A loaded workspace that holds `state` as given, without reading anything.
LoadedWorkspace workspace_with_state(std::string_view workspace_path, WorkspaceState state);

// Creates the state folder (and missing parents) and replaces state.json with the
// pretty document, through a temporary file and a rename. A document larger than
// its reader accepts (kStateContentLimit) is not written: Io naming it and the limit.
Status save_workspace_state(const LoadedWorkspace& workspace);

// Creates cache, then thumbnails, then saves.
Status init_workspace_dirs(const LoadedWorkspace& workspace);

// The record stored under `relative_path` (exact text); when missing, hashes
// root / relative_path and inserts a new record in memory. Never saves. The pointer
// stays valid while the workspace's sources are not erased from.
Result<SourceState*> get_or_create_source(LoadedWorkspace& workspace, std::string_view relative_path);

// The document a save of `saved` leaves when `on_disk` is the one there now. Where
// both carry the same revision, the saver had the latest and `saved` stands as it
// is. Otherwise the saver started from an older copy while others wrote: its
// document stands, with every source it lacks and, in the sources both hold, every
// version it lacks (a version is known by its id and creation time) appended in
// the order on disk, so that nothing another window or process added is lost.
WorkspaceState merge_saved_state(WorkspaceState saved, WorkspaceState on_disk);

// Counts the document's revision one up from the later of its own and `previous`,
// before it is written in place of a document of revision `previous`.
void advance_revision(WorkspaceState& state, std::optional<std::uint64_t> previous);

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
