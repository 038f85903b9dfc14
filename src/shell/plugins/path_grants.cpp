// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/plugins/path_grants.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace quarvel::shell {

namespace {

std::optional<std::string> real_path(const std::string& path) {
  // With a null buffer, realpath allocates the result, which is copied and then freed. On failure
  // it leaves errno set, and resolve_path reads errno to tell a missing name from other errors.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string text = real;
  std::free(real);
  return text;
}

}  // namespace

std::optional<std::string> resolve_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  const std::filesystem::path given{std::string(path)};
  // Refused outright rather than normalised away: "a/.." names a's parent to the
  // system only when a is no link, so no reading of it by text alone is safe.
  for (const auto& part : given)
    if (part == "..") return std::nullopt;
  // lexical_normal folds "." and repeated slashes, and trailing slashes are then dropped so the
  // last name is one that can be split off below.
  std::string head = given.lexically_normal().string();
  while (head.size() > 1 && head.back() == '/') head.pop_back();
  std::string tail;  // the missing names below `head`, each with its leading '/'
  // Walks up one name per pass until a prefix resolves. For "/home/u/new/f.txt" with only
  // "/home/u" existing, the tail grows to "/f.txt" and then "/new/f.txt" before being appended to
  // the real "/home/u". A real "/" becomes "" so the result does not start with "//".
  for (;;) {
    if (auto real = real_path(head)) return tail.empty() ? *real : (*real == "/" ? "" : *real) + tail;
    // Any failure other than a missing name, such as EACCES, ELOOP or ENOTDIR, refuses the path
    // rather than walking past it.
    if (errno != ENOENT) return std::nullopt;
    struct stat st{};
    // realpath reported ENOENT, yet the name itself exists, so it is a symbolic link whose target
    // is missing.
    if (::lstat(head.c_str(), &st) == 0) return std::nullopt;  // a link that points nowhere
    const std::size_t slash = head.rfind('/');
    tail.insert(0, head, slash);
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

std::optional<std::string> path_of_descriptor(int fd) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  // readlink does not NUL-terminate, so `n` is the length. A result that fills the whole buffer
  // may have been cut short, and one not starting with '/' (a pipe or socket) names no path, so
  // both are refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer || buffer[0] != '/') return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::string path_in_folder(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // A separator is added only when the folder lacks one, so "/" and "a" give "/a".
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path.append(name);
}

bool path_within(std::string_view path, std::string_view folder) {
  if (path == folder) return true;
  if (folder == "/") return path.starts_with('/');
  // The character after the prefix must be '/', so "/a/bc" is not within "/a/b".
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// The path is resolved before the lock is taken. A grant with the same path and reach gains the
// new access bits, while a different reach adds a separate entry.
bool PathGrants::grant(std::string_view path, Reach reach, unsigned access) {
  auto resolved = resolve_path(path);
  if (!resolved) return false;
  std::lock_guard lock(mutex_);
  for (Grant& g : grants_) {
    if (g.path == *resolved && g.reach == reach) {
      g.access |= access;
      return true;
    }
  }
  grants_.push_back(Grant{std::move(*resolved), reach, access});
  return true;
}

bool PathGrants::allows(std::string_view resolved, unsigned access) const {
  std::lock_guard lock(mutex_);
  for (const Grant& g : grants_) {
    // Every requested bit must be held by one grant: asking for read and edit is not met by two
    // grants that each hold only one of them.
    if ((g.access & access) != access) continue;
    if (g.reach == Reach::Exactly ? resolved == g.path : path_within(resolved, g.path)) return true;
  }
  return false;
}

bool PathGrants::allows_below(std::string_view resolved, unsigned access) const {
  std::lock_guard lock(mutex_);
  for (const Grant& g : grants_)
    if ((g.access & access) == access && g.reach == Reach::AndBelow && path_within(resolved, g.path)) return true;
  return false;
}

bool GrantedPaths::allows(std::string_view path, PathUse use) const {
  const auto resolved = resolve_path(path);
  if (!resolved) return false;
  switch (use) {
    case PathUse::Read: return grants_.allows(*resolved, kReadAccess);
    case PathUse::Write: return grants_.allows(*resolved, kEditAccess);
    case PathUse::WriteBeside: {
      // The parent folder of the resolved path must be granted with everything below it:
      // "/a/b.txt" checks "/a" and "/b.txt" checks "/".
      const std::size_t slash = resolved->rfind('/');
      const std::string folder = slash == 0 ? "/" : resolved->substr(0, slash);
      return grants_.allows_below(folder, kReadAccess | kEditAccess);
    }
    case PathUse::Folder: return grants_.allows_below(*resolved, kReadAccess | kEditAccess);
    case PathUse::InWorkspace: return false;  // asked through allows_in_workspace
  }
  return false;
}

bool GrantedPaths::allows_in_workspace(std::string_view path, std::string_view workspace) const {
  const auto resolved = resolve_path(path);
  const auto folder = resolve_path(workspace);
  // The file must lie strictly inside the workspace, not be the workspace itself, and must also be
  // granted for reading on its own.
  return resolved && folder && *resolved != *folder && path_within(*resolved, *folder) &&
         grants_.allows(*resolved, kReadAccess);
}

ProgramFiles::ProgramFiles(const std::string& program_path) {
  auto file = real_path(program_path);
  // When the program path cannot be resolved or either stat fails, `known_` stays false and
  // covers() reports nothing as the program's.
  if (!file) return;
  file_ = *file;
  folder_ = std::filesystem::path(file_).parent_path().string();
  struct stat f{}, d{};
  if (::stat(file_.c_str(), &f) != 0 || ::stat(folder_.c_str(), &d) != 0) return;
  file_dev_ = f.st_dev, file_ino_ = f.st_ino;
  folder_dev_ = d.st_dev, folder_ino_ = d.st_ino;
  known_ = true;
}

bool ProgramFiles::covers(int folder_fd, std::string_view folder, std::string_view name) const {
  if (!known_) return false;
  if (path_within(folder, folder_) || path_in_folder(folder, name) == file_) return true;
  struct stat st{};
  // Device and inode catch the program folder when it is reached under another path that the text
  // test at 748 missed.
  if (::fstat(folder_fd, &st) == 0 && st.st_dev == folder_dev_ && st.st_ino == folder_ino_) return true;
  const std::string entry(name);
  // Without following links, a hard link to the program file matches its inode, while a symbolic
  // link named `name` is compared by its own inode.
  return ::fstatat(folder_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == file_dev_ &&
         st.st_ino == file_ino_;
}

}  // namespace quarvel::shell
