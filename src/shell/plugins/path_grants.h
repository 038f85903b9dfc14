// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The paths the page may reach at run time: what the user chose through a dialog or
// a drop, and the application's data folder. Every path is resolved the way the
// system would reach it before it is granted or checked, so a `..` or a symbolic
// link never leads out of what was chosen.
#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_policy.h"

namespace quarvel::shell {

// The path as the system reaches it now: absolute, every symbolic link resolved.
// A path that does not exist yet resolves through its nearest existing folder, and
// its missing names are kept as given. Nothing for a relative path, a path with a
// `..` component or a NUL byte, a link that points nowhere (whatever it names would
// be created wherever it points), or a path that cannot be resolved.
std::optional<std::string> resolve_path(std::string_view path);

// The resolved path of an open descriptor, from /proc/self/fd: what a check made
// before the open may be held against once the file or folder is open.
std::optional<std::string> path_of_descriptor(int fd);

// The path of the entry `name` of `folder`.
std::string path_in_folder(std::string_view folder, std::string_view name);

// Whether `path` is `folder` or lies below it (both resolved).
bool path_within(std::string_view path, std::string_view folder);

// What a grant lets reach a path: the page's file access reads (kReadAccess) or
// writes (kWriteAccess); the commands rewrite what the user opened to edit, and
// write where the user chose to save (kEditAccess).
enum PathAccess : unsigned { kReadAccess = 1, kWriteAccess = 2, kEditAccess = 4 };

class PathGrants {
 public:
  enum class Reach { Exactly, AndBelow };  // a chosen file; a chosen folder and everything below it

  // Grants `access` to the resolved `path`; false when it does not resolve.
  bool grant(std::string_view path, Reach reach, unsigned access);
  // Whether the resolved path is granted every kind of `access`.
  bool allows(std::string_view resolved, unsigned access) const;
  // Whether the resolved path and everything below it are granted every kind of `access`.
  bool allows_below(std::string_view resolved, unsigned access) const;

 private:
  struct Grant {
    std::string path;
    Reach reach;
    unsigned access;
  };
  mutable std::mutex mutex_;  // granted on the main thread, checked on the plugin's workers
  std::vector<Grant> grants_;
};

// The commands' paths held to the grants, each resolved as the file access resolves
// it: a file read must be granted for reading, a file written for editing, a folder
// (a workspace, or the folder of a file that others are written beside) with
// everything below it for both, and a workspace's file must lie inside it once
// every link is followed.
class GrantedPaths final : public PathPolicy {
 public:
  explicit GrantedPaths(const PathGrants& grants) : grants_(grants) {}
  bool allows(std::string_view path, PathUse use) const override;
  bool allows_in_workspace(std::string_view path, std::string_view workspace) const override;

 private:
  const PathGrants& grants_;
};

// The running program's file and its folder, which the page never writes: a file
// written there would run at the next start or restart.
class ProgramFiles {
 public:
  ProgramFiles() = default;
  explicit ProgramFiles(const std::string& program_path);

  // Whether writing `name` in the open folder `folder_fd`, whose resolved path is
  // `folder`, would touch the program: the file itself (by path, or by device and
  // inode, as another link to it), or anything in its folder or below.
  bool covers(int folder_fd, std::string_view folder, std::string_view name) const;

 private:
  std::string file_, folder_;
  bool known_ = false;
  dev_t file_dev_ = 0, folder_dev_ = 0;
  ino_t file_ino_ = 0, folder_ino_ = 0;
};

}  // namespace quarvel::shell
