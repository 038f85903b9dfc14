// SPDX-License-Identifier: GPL-3.0-or-later
#include "workspace/workspace_state.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/file_read.h"
#include "base/file_replace.h"
#include "base/utf8.h"
#include "workspace/file_hash.h"

namespace quarvel {

namespace {

// The refusal of a document past its limits, and what to do about it.
AppError too_large(const std::filesystem::path& file, std::string_view measure, std::uint64_t limit,
                   std::string_view consequence) {
  // Builds the one-sentence refusal naming the file, the limit as size_limit_text words it, and
  // what follows.
  return AppError::io(fmt::format("The state document {} {} more than {}, the most it may hold; {}", file.string(),
                                  measure, size_limit_text(limit), consequence));
}

// Advice for a document already on disk that cannot be loaded; saves use "it is left as it was"
// instead, as nothing was written.
constexpr std::string_view kWayOut =
    "move it out of the .quarvel folder to start the workspace's document afresh, or save a smaller one over it";

// Writes the document into the open workspace, unless it outgrew its reader's limits.
Status save_state_in(const WorkspaceFolder& folder, const WorkspaceState& state) {
  // This path only names the file in messages; the write itself goes through the open state
  // folder.
  const auto file = state_dir_of(folder.path()) / kStateFileName;
  constexpr std::string_view kLeft = "it is left as it was";
  // Both limits are checked before checked_state_dir, so a document that is too large creates no
  // state folder; the compact form is measured first because the content limit is set in it.
  if (workspace_state_to_json(state).size() > kStateContentLimit)
    return fail(too_large(file, "would hold", kStateContentLimit, kLeft));
  const std::string text = workspace_state_to_pretty_json(state);
  if (text.size() > kStateFileLimit) return fail(too_large(file, "would be", kStateFileLimit, kLeft));
  QV_TRY(state_dir, folder.checked_state_dir(true));
  if (!state_dir) return fail(folder_error(state_dir.error()));
  if (auto written = replace_file(*state_dir, kStateFileName, text_bytes(text)); !written)
    return fail(AppError::io_at(file.string(), written.error()));
  return {};
}

// What loading a workspace's document found: the document, none (no file), or a
// failure, told apart from the file that is there but no document this reader takes.
struct DocumentRead {
  Result<std::optional<WorkspaceState>> state;
  // Set only where a file is there but is too large or does not parse; I/O and folder failures
  // leave it false.
  bool unreadable_document = false;
};

DocumentRead read_state_document(std::string_view workspace_path) {
  auto failed = [](AppError error, bool unreadable = false) {
    return DocumentRead{fail(std::move(error)), unreadable};
  };
  const DocumentRead none{std::nullopt};
  auto folder = WorkspaceFolder::open(workspace_path);
  // A missing workspace, a missing state folder or a missing state.json counts as no document; any
  // other failure is an error.
  if (!folder) return folder_missing(folder.error()) ? none : failed(folder_error(folder.error()));
  auto state_dir = folder->checked_state_dir();
  if (!state_dir) return failed(std::move(state_dir.error()));
  if (!*state_dir) return none;
  const auto file = (*state_dir)->path_of(kStateFileName);
  auto info = (*state_dir)->stat(kStateFileName);
  if (!info) return info.error().value() == ENOENT ? none : failed(AppError::io_at(file.string(), info.error()));
  // The size is checked before anything is read, so a file of, say, 200 MiB against the 128 MiB
  // limit costs no read at all.
  if (static_cast<std::uint64_t>(info->st_size) > kStateFileLimit)
    return failed(too_large(file, "is", kStateFileLimit, kWayOut), true);
  auto text = read_text_document(**state_dir, kStateFileName, kStateFileLimit);
  if (!text) return failed(std::move(text.error()));
  auto state = parse_workspace_state(*text);
  if (!state) return failed(std::move(state.error()), true);
  // Whitespace aside and numbers in the writer's form, a text of at most half the
  // content limit cannot hold more than the limit.
  if (text->size() > kStateContentLimit / 2 && workspace_state_to_json(*state).size() > kStateContentLimit)
    return failed(too_large(file, "holds", kStateContentLimit, kWayOut), true);
  return {std::optional<WorkspaceState>(std::move(*state))};
}

}  // namespace

std::filesystem::path state_dir_of(const std::filesystem::path& root) { return root / kStateDirName; }

WorkspaceState default_workspace_state(std::string_view workspace_path) {
  WorkspaceState state;
  state.version = 1;
  state.workspace = lossy_utf8(workspace_path);
  return state;
}

Result<LoadedWorkspace> load_workspace_state(std::string_view workspace_path) {
  // The unreadable flag is not consulted here: a broken or oversized document is an error, not
  // replaced by the default.
  QV_TRY(state, read_state_document(workspace_path).state);
  // Only a path that is not there means "no document yet"; any other failure
  // (permissions, I/O, a link) must not pass for an empty workspace.
  return workspace_with_state(workspace_path, state ? std::move(*state) : default_workspace_state(workspace_path));
}

Result<WorkspaceState> load_state_to_replace(std::string_view workspace_path) {
  auto read = read_state_document(workspace_path);
  // Outcomes: an unreadable document or no document gives the default, which the save then writes
  // over; a parsed one is returned; any other failure is passed on.
  if (!read.state && !read.unreadable_document) return fail(std::move(read.state.error()));
  if (read.state && *read.state) return std::move(**read.state);
  return default_workspace_state(workspace_path);
}

LoadedWorkspace workspace_with_state(std::string_view workspace_path, WorkspaceState state) {
  LoadedWorkspace loaded;
  loaded.root = std::filesystem::path(std::string(workspace_path));
  loaded.state_dir = state_dir_of(loaded.root);
  loaded.state = std::move(state);
  return loaded;
}

Status save_workspace_state(const LoadedWorkspace& workspace) {
  // The workspace folder is created with its parents first; save_state_in then makes .quarvel
  // inside the opened folder.
  QV_TRY(folder, WorkspaceFolder::create(workspace.root.string()));
  return save_state_in(folder, workspace.state);
}

Status init_workspace_dirs(const LoadedWorkspace& workspace) {
  QV_TRY(folder, WorkspaceFolder::create(workspace.root.string()));
  QV_TRY(state_dir, folder.checked_state_dir(true));
  if (!state_dir) return fail(folder_error(state_dir.error()));
  // The state folder exists before its sub-folders and the lock file, and the document is written
  // last, once the folders are in place.
  for (auto dir : {kCacheDirName, kThumbnailsDirName})
    if (auto made = state_dir->open_beneath(dir, true); !made) return fail(folder_error(made.error()));
  QV_CHECK(BatchRunLock::prepare(*state_dir));
  return save_state_in(folder, workspace.state);
}

Result<SourceState*> get_or_create_source(LoadedWorkspace& workspace, std::string_view relative_path) {
  auto& sources = workspace.state.sources;
  // An existing record is returned as is; the file is hashed only for a new key, and a failed hash
  // leaves the sources unchanged.
  if (auto found = sources.find(std::string(relative_path)); found != sources.end()) return &found->second;
  QV_TRY(hash, hash_file(workspace.root / std::filesystem::path(std::string(relative_path))));
  auto [inserted, _] = sources.emplace(std::string(relative_path), new_source_state(std::move(hash)));
  return &inserted->second;
}

// Equal revisions return saved unchanged. Otherwise, with saved holding v1, v2 of a source and
// disk v1, v3, the result holds v1, v2, v3; a version with a known id but another creation time is
// kept beside it.
WorkspaceState merge_saved_state(WorkspaceState saved, WorkspaceState on_disk) {
  if (saved.revision == on_disk.revision) return saved;
  for (auto& [name, theirs] : on_disk.sources) {
    auto [ours, added] = saved.sources.try_emplace(name, std::move(theirs));
    if (added) continue;
    // The set holds views into ours' versions, so the versions to add are gathered apart and
    // appended afterwards: growing the vector while the set is in use could move the strings it
    // points at.
    std::set<std::pair<std::string_view, std::string_view>> known;
    for (const auto& version : ours->second.versions) known.emplace(version.id, version.created);
    std::vector<ImageVersion> missing;
    for (auto& version : theirs.versions)
      if (!known.contains({version.id, version.created})) missing.push_back(std::move(version));
    std::ranges::move(missing, std::back_inserter(ours->second.versions));
  }
  return saved;
}

// Own revision 5 and previous 7 give 8; with neither set the result is 1, so the count grows past
// both even when the held copy is behind.
void advance_revision(WorkspaceState& state, std::optional<std::uint64_t> previous) {
  state.revision = std::max(state.revision.value_or(0), previous.value_or(0)) + 1;
}

SourceState new_source_state(std::string hash) {
  SourceState source;
  source.hash = std::move(hash);
  source.detected_type = SourceType::Unknown;
  source.detected_scale = std::nullopt;
  ImageVersion first;
  first.id = "v1";
  first.version_type = VersionType::Original;
  first.created = current_time_text();
  source.versions.push_back(std::move(first));
  source.current_version = "v1";
  return source;
}

std::string rfc3339_utc(std::chrono::sys_time<std::chrono::nanoseconds> time) {
  using namespace std::chrono;
  // floor rather than truncation keeps times before 1970 on the right day, with a non-negative
  // time of day.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<seconds>(time - day)};
  const auto nanos = static_cast<std::uint32_t>((time - floor<seconds>(time)).count());

  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  // Whole seconds get no fraction. 1500000 ns is not whole milliseconds but is whole microseconds,
  // so it is written ".001500".
  if (nanos == 0) {
  } else if (nanos % 1'000'000 == 0) {
    out += fmt::format(".{:03}", nanos / 1'000'000);
  } else if (nanos % 1'000 == 0) {
    out += fmt::format(".{:06}", nanos / 1'000);
  } else {
    out += fmt::format(".{:09}", nanos);
  }
  return out + "+00:00";
}

std::string current_time_text() {
  // The clock's reading is cast to nanoseconds; a coarser clock leaves trailing zeros, which the
  // shortest fraction then drops.
  return rfc3339_utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

Result<WorkspaceWriteLock> WorkspaceWriteLock::take(std::string_view workspace_path) {
  QV_TRY(folder, WorkspaceFolder::create(workspace_path));
  QV_TRY(state_dir, folder.checked_state_dir(true));
  if (!state_dir) return fail(folder_error(state_dir.error()));
  return take_in(*state_dir);
}

Result<std::optional<WorkspaceWriteLock>> WorkspaceWriteLock::take_existing(std::string_view workspace_path) {
  auto folder = WorkspaceFolder::open(workspace_path);
  if (!folder) {
    // A missing workspace or state folder gives nullopt; checked_state_dir is called without
    // create, so nothing is made.
    if (folder_missing(folder.error())) return std::nullopt;
    return fail(folder_error(folder.error()));
  }
  QV_TRY(state_dir, folder->checked_state_dir());
  if (!state_dir) return std::nullopt;
  QV_TRY(lock, take_in(*state_dir));
  return std::optional<WorkspaceWriteLock>(std::move(lock));
}

Result<WorkspaceWriteLock> WorkspaceWriteLock::take_in(const OpenFolder& state_dir) {
  // Waits up to kStateLockWait, 15 s, retrying with growing pauses; EWOULDBLOCK means the time ran
  // out while another holder kept the lock.
  auto lock = FileLock::take(state_dir, kStateLockName, kStateLockWait);
  const auto file = state_dir.path_of(kStateLockName).string();
  if (!lock && lock.error().value() == EWOULDBLOCK)
    return fail(
        AppError::io(fmt::format("{} stayed locked by another window or process for {} s; the state document "
                                 "is left as it was",
                                 file, kStateLockWait.count())));
  if (!lock) return fail(AppError::io_at(file, lock.error()));
  // No writer of the document is at work now: what one left was left by a killed one.
  (void)remove_dead_writers_temporaries(state_dir);
  return WorkspaceWriteLock(std::move(*lock));
}

}  // namespace quarvel
