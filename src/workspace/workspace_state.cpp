// SPDX-License-Identifier: GPL-3.0-or-later
#include "workspace/workspace_state.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/file_read.h"
#include "base/file_replace.h"
#include "base/utf8.h"
#include "workspace/file_hash.h"

namespace quarvel {

namespace {

// Writes the document into the open workspace, unless it outgrew its reader's limit.
Status save_state_in(const WorkspaceFolder& folder, const WorkspaceState& state) {
  const std::string text = workspace_state_to_pretty_json(state);
  const auto file = state_dir_of(folder.path()) / kStateFileName;
  if (text.size() > kDocumentSizeLimit)
    return fail(AppError::io(fmt::format("The state document {} would be larger than {}, the limit for it; it is left "
                                         "as it was",
                                         file.string(), size_limit_text(kDocumentSizeLimit))));
  QV_TRY(state_dir, folder.checked_state_dir(true));
  if (!state_dir) return fail(folder_error(state_dir.error()));
  if (auto written = replace_file(*state_dir, kStateFileName, text_bytes(text)); !written)
    return fail(AppError::io_at(file.string(), written.error()));
  return {};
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
  LoadedWorkspace loaded = workspace_with_state(workspace_path, {});
  // Only a path that is not there means "no document yet"; any other failure
  // (permissions, I/O, a link) must not pass for an empty workspace.
  auto use_default = [&]() -> Result<LoadedWorkspace> {
    loaded.state = default_workspace_state(workspace_path);
    return std::move(loaded);
  };
  auto folder = WorkspaceFolder::open(workspace_path);
  if (!folder) return folder_missing(folder.error()) ? use_default() : fail(folder_error(folder.error()));
  QV_TRY(state_dir, folder->checked_state_dir());
  if (!state_dir) return use_default();
  if (auto info = state_dir->stat(kStateFileName); !info) {
    if (info.error().value() == ENOENT) return use_default();
    return fail(AppError::io_at(state_dir->path_of(kStateFileName).string(), info.error()));
  }
  QV_TRY(text, read_text_document(*state_dir, kStateFileName));
  QV_TRY(state, parse_workspace_state(text));
  loaded.state = std::move(state);
  return loaded;
}

LoadedWorkspace workspace_with_state(std::string_view workspace_path, WorkspaceState state) {
  LoadedWorkspace loaded;
  loaded.root = std::filesystem::path(std::string(workspace_path));
  loaded.state_dir = state_dir_of(loaded.root);
  loaded.state = std::move(state);
  return loaded;
}

Status save_workspace_state(const LoadedWorkspace& workspace) {
  QV_TRY(folder, WorkspaceFolder::create(workspace.root.string()));
  return save_state_in(folder, workspace.state);
}

Status init_workspace_dirs(const LoadedWorkspace& workspace) {
  QV_TRY(folder, WorkspaceFolder::create(workspace.root.string()));
  QV_TRY(state_dir, folder.checked_state_dir(true));
  if (!state_dir) return fail(folder_error(state_dir.error()));
  for (auto dir : {kCacheDirName, kThumbnailsDirName})
    if (auto made = state_dir->open_beneath(dir, true); !made) return fail(folder_error(made.error()));
  QV_CHECK(BatchRunLock::prepare(*state_dir));
  return save_state_in(folder, workspace.state);
}

Result<SourceState*> get_or_create_source(LoadedWorkspace& workspace, std::string_view relative_path) {
  auto& sources = workspace.state.sources;
  if (auto found = sources.find(std::string(relative_path)); found != sources.end()) return &found->second;
  QV_TRY(hash, hash_file(workspace.root / std::filesystem::path(std::string(relative_path))));
  auto [inserted, _] = sources.emplace(std::string(relative_path), new_source_state(std::move(hash)));
  return &inserted->second;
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
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<seconds>(time - day)};
  const auto nanos = static_cast<std::uint32_t>((time - floor<seconds>(time)).count());

  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                clock.hours().count(), clock.minutes().count(), clock.seconds().count());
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
    if (folder_missing(folder.error())) return std::nullopt;
    return fail(folder_error(folder.error()));
  }
  QV_TRY(state_dir, folder->checked_state_dir());
  if (!state_dir) return std::nullopt;
  QV_TRY(lock, take_in(*state_dir));
  return std::optional<WorkspaceWriteLock>(std::move(lock));
}

Result<WorkspaceWriteLock> WorkspaceWriteLock::take_in(const OpenFolder& state_dir) {
  auto lock = FileLock::take(state_dir, kStateLockName, kStateLockWait);
  const auto file = state_dir.path_of(kStateLockName).string();
  if (!lock && lock.error().value() == EWOULDBLOCK)
    return fail(AppError::io(fmt::format("{} stayed locked by another window or process for {} s; the state document "
                                         "is left as it was",
                                         file, kStateLockWait.count())));
  if (!lock) return fail(AppError::io_at(file, lock.error()));
  // No writer of the document is at work now: what one left was left by a killed one.
  (void)remove_dead_writers_temporaries(state_dir);
  return WorkspaceWriteLock(std::move(*lock));
}

}  // namespace quarvel
