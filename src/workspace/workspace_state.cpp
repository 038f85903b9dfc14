// SPDX-License-Identifier: GPL-3.0-or-later
#include "workspace/workspace_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "base/file_read.h"
#include "base/file_replace.h"
#include "base/utf8.h"
#include "workspace/file_hash.h"

namespace quarvel {

namespace {

Status create_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(AppError::io(ec));
  return {};
}

}  // namespace

Status refuse_linked_state_dirs(const std::filesystem::path& root) {
  const auto state_dir = state_dir_of(root);
  for (const auto& dir : {state_dir, state_dir / kCacheDirName}) {
    struct stat info{};
    if (::lstat(dir.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
      return fail(AppError::io(fmt::format("{} is a symbolic link, not a folder of the workspace", dir.string())));
  }
  return {};
}

std::filesystem::path state_dir_of(const std::filesystem::path& root) { return root / kStateDirName; }

std::filesystem::path cache_dir_of(const LoadedWorkspace& workspace) { return workspace.state_dir / kCacheDirName; }

WorkspaceState default_workspace_state(std::string_view workspace_path) {
  WorkspaceState state;
  state.version = 1;
  state.workspace = lossy_utf8(workspace_path);
  return state;
}

Result<LoadedWorkspace> load_workspace_state(std::string_view workspace_path) {
  LoadedWorkspace loaded;
  loaded.root = std::filesystem::path(std::string(workspace_path));
  loaded.state_dir = state_dir_of(loaded.root);
  const auto file = loaded.state_dir / kStateFileName;
  QV_CHECK(refuse_linked_state_dirs(loaded.root));

  struct stat info{};
  if (::stat(file.c_str(), &info) != 0) {
    int err = errno;
    // Only a path that is not there means "no document yet"; any other failure
    // (permissions, I/O, a loop) must not pass for an empty workspace.
    if (err != ENOENT && err != ENOTDIR) return fail(AppError::io(std::error_code(err, std::system_category())));
    loaded.state = default_workspace_state(workspace_path);
    return loaded;
  }

  QV_TRY(text, read_text_document(file));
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
  QV_CHECK(refuse_linked_state_dirs(workspace.root));
  QV_CHECK(create_dirs(workspace.state_dir));
  const std::string text = workspace_state_to_pretty_json(workspace.state);
  if (auto written = replace_file(workspace.state_dir / kStateFileName, text); !written)
    return fail(AppError::io(written.error()));
  return {};
}

Status init_workspace_dirs(const LoadedWorkspace& workspace) {
  QV_CHECK(refuse_linked_state_dirs(workspace.root));
  QV_CHECK(create_dirs(workspace.state_dir / kCacheDirName));
  QV_CHECK(create_dirs(workspace.state_dir / kThumbnailsDirName));
  return save_workspace_state(workspace);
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

WorkspaceWriteLock::WorkspaceWriteLock(const std::filesystem::path& state_dir) {
  // One mutex per state folder, keyed by its absolute, resolved path so that
  // different spellings of one workspace share it. Entries are never removed.
  static std::mutex registry_mutex;
  static std::map<std::string, std::shared_ptr<std::mutex>> registry;
  std::error_code ec;
  auto key = std::filesystem::weakly_canonical(std::filesystem::absolute(state_dir, ec), ec);
  if (ec) key = std::filesystem::absolute(state_dir, ec).lexically_normal();
  {
    std::lock_guard guard(registry_mutex);
    auto& slot = registry[key.string()];
    if (!slot) slot = std::make_shared<std::mutex>();
    mutex_ = slot;
  }
  lock_ = std::unique_lock(*mutex_);
}

}  // namespace quarvel
