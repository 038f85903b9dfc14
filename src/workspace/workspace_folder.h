// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A workspace folder held open for one command. Its root is opened once (the folder
// the user chose, links followed); everything below it is reached from the root's
// descriptor one real folder at a time, never through a symbolic link, so that no
// write of a command lands outside the workspace, whatever is swapped meanwhile.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/app_error.h"
#include "base/open_folder.h"
#include "base/state_folder.h"

namespace quarvel {

inline constexpr std::string_view kStateFileName = "state.json";
inline constexpr std::string_view kCacheDirName = "cache";
inline constexpr std::string_view kThumbnailsDirName = "thumbnails";

using FolderResult = std::expected<OpenFolder, OpenFolder::Failure>;

// Io for a folder that could not be opened: "{path} is a symbolic link, not a
// folder of the workspace", or "{path}: {system text}".
AppError folder_error(const OpenFolder::Failure& failure);
// Whether the folder (or one before it) is simply not there.
bool folder_missing(const OpenFolder::Failure& failure);

// A file of the workspace, as a write reaches it: the open folder that holds it and
// its name there.
struct WorkspaceFile {
  OpenFolder folder;
  std::string name;
  std::filesystem::path resolved;  // absolute, the same for every spelling of the file
};

class WorkspaceFolder {
 public:
  // The workspace at `workspace_path`, exactly as given; Io naming it when it cannot be opened.
  static std::expected<WorkspaceFolder, OpenFolder::Failure> open(std::string_view workspace_path);
  // The same, creating the folder and its missing parents first.
  static Result<WorkspaceFolder> create(std::string_view workspace_path);

  const std::string& path() const { return path_; }
  const OpenFolder& root() const { return root_; }
  // W/.quarvel and W/.quarvel/cache, made (with .quarvel) when `create`.
  FolderResult state_dir(bool create = false) const;
  FolderResult cache_dir(bool create = false) const;
  // W/.quarvel, refused (Io naming the link) when it or its cache folder is a
  // symbolic link, so that a workspace whose state would lie elsewhere is never
  // used at all; missing folders pass, as Failure.
  std::expected<FolderResult, AppError> checked_state_dir(bool create = false) const;

  // Where a batch run may overwrite `file` (a path as the page gives it) and a revert
  // write to it: resolve_workspace_file's refusals, and Io when a folder on its way
  // inside the workspace is a symbolic link or missing.
  Result<WorkspaceFile> locate(std::string_view file) const;

 private:
  WorkspaceFolder(std::string path, OpenFolder root) : path_(std::move(path)), root_(std::move(root)) {}
  std::string path_;
  OpenFolder root_;
};

// Whether a batch run may overwrite `file`, and a revert write to it: the file lies
// inside the workspace folder (symbolic links of its folders resolved) and outside
// every .quarvel folder there (its own, and those of workspaces inside it). Gives the file's resolved absolute path,
// the same for every spelling of one file; InvalidParameter when it lies elsewhere or either text holds a NUL byte.
Result<std::filesystem::path> resolve_workspace_file(std::string_view workspace_path, std::string_view file);

inline constexpr std::string_view kRunLockName = "batch.lock";
inline constexpr std::string_view kStateLockName = "state.lock";
inline constexpr std::string_view kRunBusyText = "A batch run is already going on in this workspace";

// An exclusive lock on a file of a folder, across processes and between the
// threads of one (flock, on a descriptor of its own), held until this is
// destroyed. A process that ends, killed or not, lets go of it.
class FileLock {
 public:
  // Makes the file where missing, then takes the lock, trying again for up to `wait`
  // while another holder has it: EWOULDBLOCK once that time is up; the system's
  // error when the file cannot be opened (a link in its place included).
  static std::expected<FileLock, std::error_code> take(const OpenFolder& folder, std::string_view name,
                                                       std::chrono::milliseconds wait);

  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// One batch run or revert at a time in a workspace, across processes: the lock on
// .quarvel/batch.lock, held until this is destroyed.
class BatchRunLock {
 public:
  // Makes the lock file, so that taking the lock later writes nothing.
  static Status prepare(const OpenFolder& state_dir);
  // Processing kRunBusyText when another run or revert holds it, at once; Io naming
  // the lock file when it cannot be opened.
  static Result<BatchRunLock> take(const OpenFolder& state_dir);

 private:
  explicit BatchRunLock(FileLock lock) : lock_(std::move(lock)) {}
  FileLock lock_;
};

// The run lock of a workspace, taken before its run starts: Processing kRunBusyText
// at once, touching nothing, while another run or revert holds it; Io when it cannot
// be taken. None when the workspace has no state folder to hold it, where a run can
// back nothing up and so overwrites nothing.
Result<std::shared_ptr<BatchRunLock>> claim_batch_workspace(std::string_view workspace_path);

}  // namespace quarvel
