// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/open_folder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "base/app_error.h"

namespace quarvel {

namespace {

// Every descriptor opened in this file uses these flags: read-only, refused unless it is a folder,
// and closed on exec so a started program does not inherit it.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The whole relative path in one call, where the kernel has openat2: no component
// may be a symbolic link or leave the folder. -1 with errno otherwise (ENOSYS on
// kernels without it).
int open_beneath_at_once(int folder, const std::filesystem::path& relative) {
#ifdef SYS_openat2
  // Zero-filled so that `mode` and any field left unset are 0; `sizeof how` tells the kernel which
  // size of the struct is being passed.
  struct open_how how{};
  how.flags = kFolderFlags;
  // RESOLVE_BENEATH refuses absolute paths and any ".." that climbs out of `folder`, and
  // NO_SYMLINKS refuses a link in any component, including the last.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how));
#else
  (void)folder;
  (void)relative;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

OpenFolder::OpenFolder(int fd, std::filesystem::path path, const struct stat& info)
    : fd_(fd), path_(std::move(path)), dev_(info.st_dev), ino_(info.st_ino) {}

// The source is left holding -1, so its destructor closes nothing and each descriptor has exactly
// one owner.
OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), dev_(other.dev_), ino_(other.ino_) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  // Without this check, a self-move would close fd_ and then keep the number it had just closed.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    dev_ = other.dev_;
    ino_ = other.ino_;
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

// Takes ownership of `fd`: on failure it closes it, so a caller never closes `fd` after this call.
// The device and inode recorded here are what same_folder_as compares.
std::expected<OpenFolder, OpenFolder::Failure> OpenFolder::adopt(int fd, std::filesystem::path path) {
  struct stat info{};
  if (::fstat(fd, &info) != 0) {
    // The error is taken before close runs, as close may change errno.
    auto error = os_error();
    ::close(fd);
    return std::unexpected(Failure{error, std::move(path)});
  }
  return OpenFolder(fd, std::move(path), info);
}

std::expected<OpenFolder, OpenFolder::Failure> OpenFolder::open(const std::filesystem::path& path) {
  // An empty path means the current folder: for open_folder_of("a.txt") the parent is "", so "."
  // is opened while path_ stays "".
  int fd = ::open(path.empty() ? "." : path.c_str(), kFolderFlags);
  if (fd < 0) return std::unexpected(Failure{os_error(), path});
  return adopt(fd, path);
}

std::expected<OpenFolder, std::error_code> OpenFolder::duplicate() const {
  // F_DUPFD_CLOEXEC keeps close-on-exec on the copy. Device and inode are copied rather than read
  // again, because the new descriptor refers to the same open folder.
  int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error());
  struct stat info{};
  info.st_dev = dev_;
  info.st_ino = ino_;
  return OpenFolder(fd, path_, info);
}

std::expected<OpenFolder, OpenFolder::Failure> OpenFolder::open_child(std::string_view name, bool create) const {
  const std::string child(name);
  auto path = path_of(name);
  // O_NOFOLLOW means a symbolic link named `name` is refused, never followed.
  int fd = ::openat(fd_, child.c_str(), kFolderFlags | O_NOFOLLOW);
  // Only a missing entry is made, and only with `create`. EEXIST means the folder appeared between
  // the two calls, so the second openat goes ahead. A new folder's parent is synced so that its
  // entry survives a power loss.
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(fd_, child.c_str(), 0755) == 0) {
      if (auto synced = sync()) return std::unexpected(Failure{synced, path_});
    } else if (errno != EEXIST) {
      return std::unexpected(Failure{os_error(), std::move(path)});
    }
    fd = ::openat(fd_, child.c_str(), kFolderFlags | O_NOFOLLOW);
  }
  if (fd < 0) {
    // errno is saved because the fstatat below may overwrite it.
    int err = errno;
    // With O_DIRECTORY a link is reported as no folder: tell it apart.
    struct stat info{};
    // A link can fail as ENOTDIR or ELOOP; checking without following reports any link as ELOOP,
    // while a plain file keeps ENOTDIR.
    if ((err == ENOTDIR || err == ELOOP) && ::fstatat(fd_, child.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode))
      err = ELOOP;
    return std::unexpected(Failure{os_error(err), std::move(path)});
  }
  return adopt(fd, std::move(path));
}

std::expected<OpenFolder, OpenFolder::Failure> OpenFolder::open_beneath(const std::filesystem::path& relative,
                                                                        bool create) const {
  // EXDEV comes before any system call. Note that an absolute path is reported as given, not
  // joined to path_.
  if (relative.is_absolute()) return std::unexpected(Failure{os_error(EXDEV), relative});
  // Any ".." is refused, even in "a/../b", which would stay inside.
  for (const auto& part : relative)
    if (part == "..") return std::unexpected(Failure{os_error(EXDEV), path_ / relative});
  // Any openat2 failure (ENOSYS, a link, a missing folder) falls through to the walk below, which
  // redoes the work and names the failing component. An empty path skips this step and yields a
  // duplicate.
  if (!create && !relative.empty()) {
    int fd = open_beneath_at_once(fd_, relative);
    if (fd >= 0) return adopt(fd, path_ / relative);
  }
  // One component at a time: where openat2 is missing, to create, and to name the
  // component that failed.
  auto current = duplicate();
  if (!current) return std::unexpected(Failure{current.error(), path_});
  OpenFolder folder = std::move(*current);
  for (const auto& part : relative) {
    // Skips the empty component of a trailing slash ("a/") and "." components.
    if (part.empty() || part == ".") continue;
    auto next = folder.open_child(part.native(), create);
    if (!next) return std::unexpected(std::move(next.error()));
    // The move closes the previous level's descriptor.
    folder = std::move(*next);
  }
  return folder;
}

std::expected<struct stat, std::error_code> OpenFolder::stat(std::string_view name) const {
  struct stat info{};
  // The string copy supplies the terminating NUL; with AT_SYMLINK_NOFOLLOW, a link is described
  // itself.
  if (::fstatat(fd_, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(os_error());
  return info;
}

std::error_code OpenFolder::sync() const {
  if (::fsync(fd_) != 0) return os_error();
  return {};
}

std::expected<FileInFolder, std::error_code> open_folder_of(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  // "a/" has an empty filename and "a/.." has "..", so neither names a file.
  if (name.empty() || name == "." || name == "..") return std::unexpected(os_error(EISDIR));
  auto folder = OpenFolder::open(file.parent_path());
  // Only the error code is kept; the Failure's path is dropped.
  if (!folder) return std::unexpected(folder.error().error);
  return FileInFolder{std::move(*folder), std::move(name)};
}

}  // namespace quarvel
