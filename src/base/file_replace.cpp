// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "base/app_error.h"

namespace quarvel {

namespace {


// ".qv-" and twelve random letters or digits: hidden, short enough beside any
// valid name, and a clash with another writer's name is retried.
std::string temporary_name() {
  static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string name(kTemporaryPrefix);
  for (int i = 0; i < 12; ++i) name += kDigits[rng() % (sizeof kDigits - 1)];
  return name;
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
  // permission bits `mode`, and flushes it.
  // A file that is to replace its target checks first that it may.
  template <class Fill>
  static std::expected<StagedFile, std::error_code> stage(const OpenFolder& folder, std::string_view name, mode_t mode,
                                                          Fill fill, bool replaces = true) {
    if (replaces)
      if (auto replaceable = check_replaceable(folder, name); !replaceable) return std::unexpected(replaceable.error());
    auto own = folder.duplicate();
    if (!own) return std::unexpected(own.error());
    std::string temp;
    int fd = create_temporary(*own, mode, temp);
    if (fd < 0) return std::unexpected(os_error());
    auto abandon = [&](std::error_code ec) {
      ::close(fd);
      ::unlinkat(own->fd(), temp.c_str(), 0);
      return std::unexpected(ec);
    };
    if (auto ec = fill(fd)) return abandon(ec);
    ::fchmod(fd, mode);
    if (::fsync(fd) != 0) return abandon(os_error());
    if (::close(fd) != 0) {
      auto ec = os_error();
      ::unlinkat(own->fd(), temp.c_str(), 0);
      return std::unexpected(ec);
    }
    return StagedFile(std::move(*own), std::string(name), std::move(temp));
  }
};

StagedFile::StagedFile(OpenFolder folder, std::string target, std::string temp)
    : folder_(std::move(folder)), target_(std::move(target)), temp_(std::move(temp)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : folder_(std::move(other.folder_)), target_(std::move(other.target_)), temp_(std::exchange(other.temp_, {})) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    abandon();
    folder_ = std::move(other.folder_);
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, {});
  }
  return *this;
}

StagedFile::~StagedFile() { abandon(); }

void StagedFile::abandon() noexcept {
  if (temp_.empty()) return;
  ::unlinkat(folder_.fd(), temp_.c_str(), 0);
  temp_.clear();
}

std::expected<void, std::error_code> StagedFile::commit() {
  if (temp_.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (::renameat(folder_.fd(), temp_.c_str(), folder_.fd(), target_.c_str()) != 0) {
    auto ec = os_error();
    abandon();
    return std::unexpected(ec);
  }
  temp_.clear();
  if (auto ec = folder_.sync()) return std::unexpected(ec);
  return {};
}

std::expected<void, std::error_code> StagedFile::commit_new(FolderFlush flush) {
  if (temp_.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (::renameat2(folder_.fd(), temp_.c_str(), folder_.fd(), target_.c_str(), RENAME_NOREPLACE) == 0) {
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

std::expected<void, std::error_code> SpareFile::swap_into(std::string_view name) {
  if (!filled_) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const std::string target(name);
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
                                                  std::span<const std::uint8_t> bytes) {
  auto staged = stage_replacement(folder, name, bytes);
  if (!staged) return std::unexpected(staged.error());
  return staged->commit();
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes) {
  auto place = open_folder_of(target);
  if (!place) return std::unexpected(place.error());
  return replace_file(place->folder, place->name, bytes);
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& target, std::string_view text) {
  return replace_file(target, text_bytes(text));
}

std::expected<void, std::error_code> create_new_file(const OpenFolder& folder, std::string_view name,
                                                     std::span<const std::uint8_t> bytes, FolderFlush flush) {
  auto staged = StagedFileWriter::stage(
      folder, name, 0644, [&](int fd) { return write_all(fd, bytes.data(), bytes.size()); }, false);
  if (!staged) return std::unexpected(staged.error());
  return staged->commit_new(flush);
}

}  // namespace quarvel
