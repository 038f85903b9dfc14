// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "base/app_error.h"

namespace quarvel {

namespace {

constexpr std::size_t kTemporaryRandom = 12;

// ".qv-", the writer's process id, "-" and twelve random letters or digits: hidden,
// short enough beside any valid name, recognisable as a writer's that is gone once
// that process is, and a clash with another writer's name is retried.
std::string temporary_name() {
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string name = std::string(kTemporaryPrefix) + std::to_string(::getpid()) + "-";
  for (std::size_t i = 0; i < kTemporaryRandom; ++i) name += kDigits[rng() % (sizeof kDigits - 1)];
  return name;
}

// The process id in a name of exactly the form temporary_name gives, else 0.
pid_t temporary_writer(std::string_view name) {
  if (!name.starts_with(kTemporaryPrefix)) return 0;
  name.remove_prefix(kTemporaryPrefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || name[0] == '0') return 0;
  if (name.size() - dash - 1 != kTemporaryRandom) return 0;
  pid_t pid = 0;
  for (char c : name.substr(0, dash)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  for (char c : name.substr(dash + 1))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return 0;
  return pid;
}

// A new, empty file of the folder under a fresh temporary name, open for writing.
int create_temporary(const OpenFolder& folder, mode_t mode, std::string& name) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    name = temporary_name();
    int fd = ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The path through which an open file can be linked into a folder by anyone
// (linkat with AT_EMPTY_PATH needs a privilege).
std::string fd_link_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A new file of the folder that has no name, open for writing, so that a writer
// killed before it links it in leaves nothing behind; -1 where the file system or
// the system cannot make one, or cannot link one in afterwards.
int create_unnamed(const OpenFolder& folder, mode_t mode) {
  static const bool linkable = ::access("/proc/self/fd", X_OK) == 0;
  if (!linkable) return -1;
  return ::openat(folder.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

// Links the open file `fd` into the folder as `name`: EEXIST when the name is taken.
int link_open_file(int fd, const OpenFolder& folder, const std::string& name) {
  return ::linkat(AT_FDCWD, fd_link_path(fd).c_str(), folder.fd(), name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// The permission bits of the target when it is a regular file; else those of a new file.
mode_t mode_of(const OpenFolder& folder, std::string_view name) {
  struct stat existing{};
  if (::fstatat(folder.fd(), std::string(name).c_str(), &existing, 0) == 0 && S_ISREG(existing.st_mode))
    return existing.st_mode & 07777;
  return 0644;
}

}  // namespace

std::error_code write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::error_code> check_replaceable(const OpenFolder& folder, std::string_view name) {
  if (::faccessat(folder.fd(), std::string(name).c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return {};
  return std::unexpected(os_error());
}

std::expected<void, std::error_code> check_replaceable(const std::filesystem::path& target) {
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return {};
  return std::unexpected(os_error());
}

struct StagedFileWriter {
  // Writes through `fill` into a fresh temporary file beside the target, with the
  // permission bits `mode`, and flushes it. The file has no name until it is
  // committed, where the file system allows; else it has a temporary name.
  // A file that is to replace its target checks first that it may.
  template <class Fill>
  static std::expected<StagedFile, std::error_code> stage(const OpenFolder& folder, std::string_view name, mode_t mode,
                                                          Fill fill, bool replaces = true) {
    if (replaces)
      if (auto replaceable = check_replaceable(folder, name); !replaceable) return std::unexpected(replaceable.error());
    auto own = folder.duplicate();
    if (!own) return std::unexpected(own.error());
    std::string temp;
    int fd = create_unnamed(*own, mode);
    const bool unnamed = fd >= 0;
    if (!unnamed) fd = create_temporary(*own, mode, temp);
    if (fd < 0) return std::unexpected(os_error());
    auto abandon = [&](std::error_code ec) {
      ::close(fd);
      if (!unnamed) ::unlinkat(own->fd(), temp.c_str(), 0);
      return std::unexpected(ec);
    };
    if (auto ec = fill(fd)) return abandon(ec);
    ::fchmod(fd, mode);
    if (::fsync(fd) != 0) return abandon(os_error());
    if (unnamed) return StagedFile(std::move(*own), std::string(name), {}, fd);
    if (::close(fd) != 0) {
      auto ec = os_error();
      ::unlinkat(own->fd(), temp.c_str(), 0);
      return std::unexpected(ec);
    }
    return StagedFile(std::move(*own), std::string(name), std::move(temp), -1);
  }
};

StagedFile::StagedFile(OpenFolder folder, std::string target, std::string temp, int fd)
    : folder_(std::move(folder)), target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      target_(std::move(other.target_)),
      temp_(std::exchange(other.temp_, {})),
      fd_(std::exchange(other.fd_, -1)) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    abandon();
    folder_ = std::move(other.folder_);
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, {});
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

StagedFile::~StagedFile() { abandon(); }

std::filesystem::path StagedFile::staged_path() const {
  return fd_ >= 0 ? std::filesystem::path(fd_link_path(fd_)) : folder_.path_of(temp_);
}

void StagedFile::abandon() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (temp_.empty()) return;
  ::unlinkat(folder_.fd(), temp_.c_str(), 0);
  temp_.clear();
}

int StagedFile::name_unnamed() {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = temporary_name();
    int err = link_open_file(fd_, folder_, name);
    if (err == 0) {
      ::close(std::exchange(fd_, -1));
      temp_ = std::move(name);
      return 0;
    }
    if (err != EEXIST) return err;
  }
  return EEXIST;
}

std::expected<FileIdentity, std::error_code> StagedFile::identity() const {
  struct stat info{};
  if (fd_ >= 0 ? ::fstat(fd_, &info) != 0 : ::fstatat(folder_.fd(), temp_.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(os_error());
  return FileIdentity::of(info);
}

std::expected<void, std::error_code> StagedFile::commit(const std::optional<FileIdentity>& expected) {
  if (temp_.empty() && fd_ < 0) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // A new link cannot replace the target: the file takes a temporary name for the
  // rename, which is atomic. Only between these two steps does it have that name.
  if (fd_ >= 0)
    if (int err = name_unnamed(); err != 0) {
      abandon();
      return std::unexpected(os_error(err));
    }
  if (expected) {
    auto replaced = replace_if_unchanged(folder_, temp_, target_, *expected);
    if (!replaced) {
      abandon();
      return std::unexpected(replaced.error());
    }
    if (*replaced == Replaced::OursHoldsOld) ::unlinkat(folder_.fd(), temp_.c_str(), 0);
  } else if (::renameat(folder_.fd(), temp_.c_str(), folder_.fd(), target_.c_str()) != 0) {
    auto ec = os_error();
    abandon();
    return std::unexpected(ec);
  }
  temp_.clear();
  if (auto ec = folder_.sync()) return std::unexpected(ec);
  return {};
}

std::expected<void, std::error_code> StagedFile::commit_new(FolderFlush flush) {
  if (temp_.empty() && fd_ < 0) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (fd_ >= 0) {
    // Linked in under its own name at once, which refuses a taken name.
    int err = link_open_file(fd_, folder_, target_);
    abandon();
    if (err != 0) return std::unexpected(os_error(err));
  } else if (::renameat2(folder_.fd(), temp_.c_str(), folder_.fd(), target_.c_str(), RENAME_NOREPLACE) == 0) {
    temp_.clear();
  } else {
    int err = errno;
    // A file system that cannot refuse in the rename: a new link refuses a taken name too.
    if (err == EINVAL || err == ENOSYS)
      err = ::linkat(folder_.fd(), temp_.c_str(), folder_.fd(), target_.c_str(), 0) == 0 ? 0 : errno;
    abandon();
    if (err != 0) return std::unexpected(os_error(err));
  }
  if (flush == FolderFlush::Now)
    if (auto ec = folder_.sync()) return std::unexpected(ec);
  return {};
}

std::expected<std::size_t, std::error_code> remove_dead_writers_temporaries(const OpenFolder& folder) {
  int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error());
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    auto ec = os_error();
    ::close(fd);
    return std::unexpected(ec);
  }
  std::vector<std::string> dead;
  while (const dirent* entry = ::readdir(listing)) {
    const pid_t writer = temporary_writer(entry->d_name);
    // A process that is there (or that this one may not signal) may still be writing.
    if (writer > 0 && ::kill(writer, 0) != 0 && errno == ESRCH) dead.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  std::size_t removed = 0;
  for (const auto& name : dead)
    if (auto info = folder.stat(name); info && S_ISREG(info->st_mode) && ::unlinkat(folder.fd(), name.c_str(), 0) == 0)
      ++removed;
  return removed;
}

SpareFile::SpareFile(OpenFolder folder) : folder_(std::move(folder)) {}

SpareFile::~SpareFile() { remove(); }

void SpareFile::remove() noexcept {
  if (present_) ::unlinkat(folder_.fd(), name_.c_str(), 0);
  present_ = filled_ = false;
}

// A spare that holds a replaced file's old content is that file's inode: it is
// reused only while nothing else names it and it is ours; otherwise writing into
// it would change another link's content or another user's file, so it is
// dropped and a new one made.
int SpareFile::open_spare(mode_t mode) {
  if (present_) {
    // Non-blocking: a FIFO put in its place must not hold the run.
    int fd = ::openat(folder_.fd(), name_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st{};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() &&
        ::ftruncate(fd, 0) == 0)
      return fd;
    if (fd >= 0) ::close(fd);
    ::unlinkat(folder_.fd(), name_.c_str(), 0);
    present_ = false;
  }
  return create_temporary(folder_, mode, name_);
}

std::expected<void, std::error_code> SpareFile::fill(std::string_view name, std::span<const std::uint8_t> bytes) {
  if (auto replaceable = check_replaceable(folder_, name); !replaceable) {
    remove();
    return replaceable;
  }
  mode_t mode = mode_of(folder_, name);
  int fd = open_spare(mode);
  if (fd < 0) {
    auto ec = os_error();
    remove();
    return std::unexpected(ec);
  }
  present_ = true;
  filled_ = false;
  std::error_code ec = write_all(fd, bytes.data(), bytes.size());
  if (!ec && ::fchmod(fd, mode) != 0) ec = os_error();  // a reused spare has another file's bits
  if (!ec && ::fsync(fd) != 0) ec = os_error();
  if (::close(fd) != 0 && !ec) ec = os_error();
  if (ec) {
    remove();
    return std::unexpected(ec);
  }
  filled_ = true;
  return {};
}

std::expected<FileIdentity, std::error_code> SpareFile::filled_identity() const {
  if (!filled_) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto info = folder_.stat(name_);
  if (!info) return std::unexpected(info.error());
  return FileIdentity::of(*info);
}

std::expected<void, std::error_code> SpareFile::swap_into(std::string_view name,
                                                          const std::optional<FileIdentity>& expected) {
  if (!filled_) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const std::string target(name);
  if (expected) {
    auto replaced = replace_if_unchanged(folder_, name_, target, *expected);
    if (!replaced) {
      remove();
      return std::unexpected(replaced.error());
    }
    filled_ = false;  // holding the old content, or gone
    present_ = *replaced == Replaced::OursHoldsOld;
    if (auto ec = folder_.sync()) return std::unexpected(ec);
    return {};
  }
  // Only a regular file is swapped: anything else in the way is left to rename,
  // which fails on it as replace_file does.
  auto existing = folder_.stat(target);
  bool swapped = false;
  if (existing && S_ISREG(existing->st_mode)) {
    if (::renameat2(folder_.fd(), name_.c_str(), folder_.fd(), target.c_str(), RENAME_EXCHANGE) == 0) {
      swapped = true;
      filled_ = false;  // now holding the old content
    } else if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) {
      // Not gone meanwhile, nor a file system that cannot swap (both: rename over it).
      auto ec = os_error();
      remove();
      return std::unexpected(ec);
    }
  }
  if (!swapped) {
    if (::renameat(folder_.fd(), name_.c_str(), folder_.fd(), target.c_str()) != 0) {
      auto ec = os_error();
      remove();
      return std::unexpected(ec);
    }
    present_ = filled_ = false;
  }
  if (auto ec = folder_.sync()) return std::unexpected(ec);
  return {};
}

std::expected<Replaced, std::error_code> replace_if_unchanged(const OpenFolder& folder, const std::string& ours,
                                                              const std::string& target, const FileIdentity& expected) {
  auto holds_expected = [&](const std::string& name) {
    auto info = folder.stat(name);
    return info && FileIdentity::of(*info) == expected;
  };
  auto mine = folder.stat(ours);
  if (!mine) return std::unexpected(mine.error());
  // Only a regular file is exchanged: anything else in the way (a folder, a link) is
  // left to the rename, which fails on a folder as replace_file does.
  if (auto now = folder.stat(target); now && !S_ISREG(now->st_mode)) {
    if (FileIdentity::of(*now) != expected) return std::unexpected(changed_since_read());
    if (::renameat(folder.fd(), ours.c_str(), folder.fd(), target.c_str()) != 0) return std::unexpected(os_error());
    return Replaced::OursGone;
  }
  if (::renameat2(folder.fd(), ours.c_str(), folder.fd(), target.c_str(), RENAME_EXCHANGE) != 0) {
    const int err = errno;
    if (err == ENOENT) return std::unexpected(changed_since_read());  // the target is gone
    if (err != EINVAL && err != ENOSYS) return std::unexpected(os_error(err));
    // A file system that cannot exchange: the target is checked just before the rename.
    if (!holds_expected(target)) return std::unexpected(changed_since_read());
    if (::renameat(folder.fd(), ours.c_str(), folder.fd(), target.c_str()) != 0) return std::unexpected(os_error());
    return Replaced::OursGone;
  }
  if (holds_expected(ours)) return Replaced::OursHoldsOld;
  // Another file came out: it goes back, unless the target has changed hands again
  // meanwhile (and so holds a newer file still).
  if (auto now = folder.stat(target); now && now->st_dev == mine->st_dev && now->st_ino == mine->st_ino)
    ::renameat2(folder.fd(), ours.c_str(), folder.fd(), target.c_str(), RENAME_EXCHANGE);
  return std::unexpected(changed_since_read());
}

std::expected<void, std::error_code> remove_if_unchanged(const OpenFolder& folder, std::string_view name,
                                                         const FileIdentity& expected) {
  const std::string file(name);
  std::string aside;
  for (int attempt = 0;; ++attempt) {
    aside = temporary_name();
    if (::renameat2(folder.fd(), file.c_str(), folder.fd(), aside.c_str(), RENAME_NOREPLACE) == 0) break;
    if (errno != EEXIST || attempt == 15) return std::unexpected(os_error());
  }
  auto info = folder.stat(aside);
  if (info && S_ISREG(info->st_mode) && FileIdentity::of(*info) == expected) {
    if (::unlinkat(folder.fd(), aside.c_str(), 0) != 0) return std::unexpected(os_error());
    (void)folder.sync();
    return {};
  }
  ::renameat2(folder.fd(), aside.c_str(), folder.fd(), file.c_str(), RENAME_NOREPLACE);
  return std::unexpected(changed_since_read());
}

std::expected<StagedFile, std::error_code> stage_replacement(const OpenFolder& folder, std::string_view name,
                                                             std::span<const std::uint8_t> bytes) {
  return StagedFileWriter::stage(folder, name, mode_of(folder, name),
                                 [&](int fd) { return write_all(fd, bytes.data(), bytes.size()); });
}

std::expected<StagedFile, std::error_code> stage_streamed_replacement(
    const std::filesystem::path& target, mode_t mode, const std::function<std::error_code(int fd)>& fill) {
  auto place = open_folder_of(target);
  if (!place) return std::unexpected(place.error());
  return StagedFileWriter::stage(place->folder, place->name, mode, fill);
}

std::expected<void, std::error_code> replace_file(const OpenFolder& folder, std::string_view name,
                                                  std::span<const std::uint8_t> bytes,
                                                  const std::optional<FileIdentity>& expected) {
  auto staged = stage_replacement(folder, name, bytes);
  if (!staged) return std::unexpected(staged.error());
  return staged->commit(expected);
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes,
                                                  const std::optional<FileIdentity>& expected) {
  auto place = open_folder_of(target);
  if (!place) return std::unexpected(place.error());
  return replace_file(place->folder, place->name, bytes, expected);
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& target, std::string_view text) {
  return replace_file(target, text_bytes(text));
}

std::expected<StagedFile, std::error_code> stage_new_file(const OpenFolder& folder, std::string_view name,
                                                          std::span<const std::uint8_t> bytes) {
  return StagedFileWriter::stage(
      folder, name, 0644, [&](int fd) { return write_all(fd, bytes.data(), bytes.size()); }, false);
}

std::expected<void, std::error_code> create_new_file(const OpenFolder& folder, std::string_view name,
                                                     std::span<const std::uint8_t> bytes, FolderFlush flush) {
  auto staged = stage_new_file(folder, name, bytes);
  if (!staged) return std::unexpected(staged.error());
  return staged->commit_new(flush);
}

}  // namespace quarvel
