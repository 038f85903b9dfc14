// SPDX-License-Identifier: GPL-3.0-or-later
#include "workspace/workspace_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/path_text.h"

namespace quarvel {

namespace {

// The path's components without the empty one a trailing separator leaves.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  // Iterating "/a/b/" yields "/", "a", "b" and an empty element; dropping the empty one lets a
  // path with a trailing separator compare part by part with one without.
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// Absolute, with "." and ".." removed and symbolic links of the existing part resolved.
std::expected<std::filesystem::path, std::error_code> resolved(const std::filesystem::path& path) {
  std::error_code ec;
  // A bare file name has an empty parent, which is taken as the current folder rather than passed
  // on empty.
  auto absolute = std::filesystem::absolute(path.empty() ? std::filesystem::path(".") : path, ec);
  if (ec) return std::unexpected(ec);
  // weakly_canonical follows links only along the leading part that exists; lexically_normal then
  // tidies any "." or ".." left in the rest.
  auto canonical = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) return std::unexpected(ec);
  return canonical.lexically_normal();
}

struct Placement {
  std::filesystem::path root;      // the workspace, resolved
  std::filesystem::path relative;  // the file beneath it
};

// Workspace and file are resolved separately and compared component by component: the file's
// resolved folder plus its name must start with all of the workspace's components and have more.
// For workspace /w and file /w/sub/../a.png the parts are /, w, a.png against /, w, so it is
// inside with relative a.png.
Result<Placement> place_in_workspace(std::string_view workspace_path, std::string_view file) {
  if (holds_nul(file) || holds_nul(workspace_path))
    return fail(AppError::invalid_parameter(fmt::format("{} holds a NUL byte", debug_quoted(file))));
  auto outside = [&] {
    return fail(AppError::invalid_parameter(fmt::format("{} lies outside the workspace {}", file, workspace_path)));
  };
  const std::filesystem::path path{std::string(file)};
  const auto name = path.filename();
  // A name that is empty (as in "dir/"), "." or ".." names no file of its own, so it is refused as
  // lying outside.
  if (name.empty() || name == "." || name == "..") return outside();
  auto root = resolved(std::filesystem::path(std::string(workspace_path)));
  // The folder is resolved, not the file: a rename replaces a link itself, never its target.
  auto folder = resolved(path.parent_path());
  if (!root) return fail(AppError::io_at(workspace_path, root.error()));
  if (!folder) return fail(AppError::io_at(file, folder.error()));
  const auto root_parts = components(*root);
  const auto file_parts = components(*folder / name);
  // As many parts as the workspace means the workspace itself, and fewer means an ancestor of it;
  // neither may be written.
  if (file_parts.size() <= root_parts.size()) return outside();
  for (std::size_t i = 0; i < root_parts.size(); ++i)
    if (file_parts[i] != root_parts[i]) return outside();
  // No state folder, the workspace's own or one of a workspace inside it: their
  // caches hold backups and records, never inputs.
  for (std::size_t i = root_parts.size(); i < file_parts.size(); ++i)
    if (file_parts[i] == kStateDirName) return outside();
  Placement placement{std::move(*root), {}};
  for (std::size_t i = root_parts.size(); i < file_parts.size(); ++i) placement.relative /= file_parts[i];
  return placement;
}

}  // namespace

AppError folder_error(const OpenFolder::Failure& failure) {
  // An ELOOP failure is worded as a link standing where a folder was expected; any other error
  // keeps the system's text after the path.
  if (failure.error.value() == ELOOP)
    return AppError::io(fmt::format("{} is a symbolic link, not a folder of the workspace", failure.path.string()));
  return AppError::io_at(failure.path.string(), failure.error);
}

bool folder_missing(const OpenFolder::Failure& failure) {
  // ENOTDIR counts as missing too: something that is not a folder stands where one of the path's
  // folders would be.
  return failure.error.value() == ENOENT || failure.error.value() == ENOTDIR;
}

// The failure is passed on raw, not as AppError, so callers can still tell a missing folder apart
// with folder_missing.
std::expected<WorkspaceFolder, OpenFolder::Failure> WorkspaceFolder::open(std::string_view workspace_path) {
  auto root = OpenFolder::open(std::filesystem::path(std::string(workspace_path)));
  if (!root) return std::unexpected(std::move(root.error()));
  return WorkspaceFolder(std::string(workspace_path), std::move(*root));
}

Result<WorkspaceFolder> WorkspaceFolder::create(std::string_view workspace_path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(std::string(workspace_path)), ec);
  if (ec) return fail(AppError::io_at(workspace_path, ec));
  auto opened = open(workspace_path);
  if (!opened) return fail(folder_error(opened.error()));
  return std::move(*opened);
}

FolderResult WorkspaceFolder::state_dir(bool create) const {
  return root_.open_beneath(std::filesystem::path(kStateDirName), create);
}

FolderResult WorkspaceFolder::cache_dir(bool create) const {
  return root_.open_beneath(std::filesystem::path(kStateDirName) / kCacheDirName, create);
}

// Three outcomes: the open state folder; a FolderResult failure when the state folder is missing,
// for the caller to read as no state; or an AppError for any other failure. A cache entry whose
// stat fails, as when there is no cache yet, lets the state folder pass.
std::expected<FolderResult, AppError> WorkspaceFolder::checked_state_dir(bool create) const {
  auto state = state_dir(create);
  if (!state) {
    if (folder_missing(state.error())) return state;
    return std::unexpected(folder_error(state.error()));
  }
  // A link in place of the cache folder is refused with ELOOP so that folder_error words it as a
  // link.
  if (auto cache = state->stat(kCacheDirName); cache && S_ISLNK(cache->st_mode))
    return std::unexpected(folder_error({os_error(ELOOP), state->path_of(kCacheDirName)}));
  return state;
}

Result<WorkspaceFile> WorkspaceFolder::locate(std::string_view file) const {
  // The placement is checked against the workspace path as given, while the folder holding the
  // file is opened from root_ along the relative path.
  QV_TRY(placement, place_in_workspace(path_, file));
  auto folder = root_.open_beneath(placement.relative.parent_path());
  if (!folder) return fail(folder_error(folder.error()));
  return WorkspaceFile{std::move(*folder), placement.relative.filename().string(), placement.root / placement.relative};
}

Result<std::filesystem::path> resolve_workspace_file(std::string_view workspace_path, std::string_view file) {
  QV_TRY(placement, place_in_workspace(workspace_path, file));
  return placement.root / placement.relative;
}

std::expected<FileLock, std::error_code> FileLock::take(const OpenFolder& folder, std::string_view name,
                                                        std::chrono::milliseconds wait) {
  const std::string file(name);
  // O_NOFOLLOW makes a symbolic link at the name fail to open instead of locking its target;
  // O_CREAT makes the file on first use.
  int fd = ::openat(folder.fd(), file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  // A lock is taken on a descriptor open for reading as well, where writing is not allowed.
  if (fd < 0 && (errno == EACCES || errno == EROFS))
    fd = ::openat(folder.fd(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error());
  // Wrapped at once, so every early return below closes the descriptor.
  FileLock lock(fd);
  // Tries, then sleeps 1, 2, 4, 8, then 16 ms between tries until the deadline passes; with a wait
  // of 0 the first refusal is already past it and gives EWOULDBLOCK without sleeping.
  const auto give_up = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(1);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A try cut short by a signal is repeated at once and does not count as a refusal.
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return std::unexpected(os_error());
    if (std::chrono::steady_clock::now() >= give_up) return std::unexpected(os_error(EWOULDBLOCK));
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(16));
  }
  return lock;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    // Closing the old descriptor lets go of the lock this object held before it takes over the
    // other's.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

Status BatchRunLock::prepare(const OpenFolder& state_dir) {
  const std::string name(kRunLockName);
  int fd = ::openat(state_dir.fd(), name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return fail(AppError::io_at(state_dir.path_of(name).string(), os_error()));
  ::close(fd);
  return {};
}

Result<BatchRunLock> BatchRunLock::take(const OpenFolder& state_dir) {
  auto lock = FileLock::take(state_dir, kRunLockName, std::chrono::milliseconds(0));
  if (lock) return BatchRunLock(std::move(*lock));
  if (lock.error().value() == EWOULDBLOCK) return fail(AppError::processing(std::string(kRunBusyText)));
  return fail(AppError::io_at(state_dir.path_of(kRunLockName).string(), lock.error()));
}

Result<std::shared_ptr<BatchRunLock>> claim_batch_workspace(std::string_view workspace_path) {
  auto folder = WorkspaceFolder::open(workspace_path);
  // Any failure to open the workspace or its state folder, not only a missing one, gives an empty
  // pointer with no error.
  if (!folder) return nullptr;
  auto state = folder->state_dir();
  if (!state) return nullptr;
  QV_TRY(lock, BatchRunLock::take(*state));
  return std::make_shared<BatchRunLock>(std::move(lock));
}

}  // namespace quarvel
