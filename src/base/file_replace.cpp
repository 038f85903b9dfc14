// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

namespace quarvel {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// A name beside the target that no other writer in this or another process picks.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  thread_local std::mt19937_64 rng{std::random_device{}()};
  auto name = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
              std::to_string(counter++) + "-" + std::to_string(rng() % 1000000);
  return target.parent_path() / name;
}

}  // namespace

std::error_code write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// The permission bits of `target` when it is a regular file; else those of a new file.
static mode_t mode_of(const std::filesystem::path& target) {
  struct stat existing{};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return existing.st_mode & 07777;
  return 0644;
}

std::expected<void, std::error_code> check_replaceable(const std::filesystem::path& target) {
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0 || errno == ENOENT) return {};
  return std::unexpected(last_error());
}

struct StagedFileWriter {
  // Writes through `fill` into a fresh temporary file beside the target, with the
  // permission bits `mode`, and flushes it.
  template <class Fill>
  static std::expected<StagedFile, std::error_code> stage(const std::filesystem::path& target, mode_t mode, Fill fill) {
    if (auto replaceable = check_replaceable(target); !replaceable) return std::unexpected(replaceable.error());
    auto temp = temporary_beside(target);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(last_error());
    auto abandon = [&](std::error_code ec) {
      ::close(fd);
      ::unlink(temp.c_str());
      return std::unexpected(ec);
    };
    if (auto ec = fill(fd)) return abandon(ec);
    ::fchmod(fd, mode);
    if (::fsync(fd) != 0) return abandon(last_error());
    if (::close(fd) != 0) {
      auto ec = last_error();
      ::unlink(temp.c_str());
      return std::unexpected(ec);
    }
    return StagedFile(target, std::move(temp));
  }
};

StagedFile::StagedFile(std::filesystem::path target, std::filesystem::path temp)
    : target_(std::move(target)), temp_(std::move(temp)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::exchange(other.temp_, {})) {}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    abandon();
    target_ = std::move(other.target_);
    temp_ = std::exchange(other.temp_, {});
  }
  return *this;
}

StagedFile::~StagedFile() { abandon(); }

void StagedFile::abandon() noexcept {
  if (temp_.empty()) return;
  ::unlink(temp_.c_str());
  temp_.clear();
}

std::expected<void, std::error_code> StagedFile::commit() {
  if (temp_.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    auto ec = last_error();
    abandon();
    return std::unexpected(ec);
  }
  temp_.clear();
  return {};
}

SpareFile::SpareFile(std::filesystem::path folder) : folder_(std::move(folder)) {}

SpareFile::~SpareFile() { remove(); }

void SpareFile::remove() noexcept {
  if (present_) ::unlink(path_.c_str());
  present_ = filled_ = false;
}

// A spare that holds a replaced file's old content is that file's inode: it is
// reused only while nothing else names it and it is ours; otherwise writing into
// it would change another link's content or another user's file, so it is
// dropped and a new one made.
int SpareFile::open_spare(mode_t mode) {
  if (present_) {
    // Non-blocking: a FIFO put in its place must not hold the run.
    int fd = ::open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st{};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid() &&
        ::ftruncate(fd, 0) == 0)
      return fd;
    if (fd >= 0) ::close(fd);
    ::unlink(path_.c_str());
    present_ = false;
  }
  return ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

std::expected<void, std::error_code> SpareFile::fill(const std::filesystem::path& target,
                                                     std::span<const std::uint8_t> bytes) {
  if (auto replaceable = check_replaceable(target); !replaceable) {
    remove();
    return replaceable;
  }
  if (path_.empty()) path_ = temporary_beside(folder_ / target.filename());
  mode_t mode = mode_of(target);
  int fd = open_spare(mode);
  if (fd < 0) {
    remove();
    return std::unexpected(last_error());
  }
  present_ = true;
  filled_ = false;
  std::error_code ec = write_all(fd, bytes.data(), bytes.size());
  if (!ec && ::fchmod(fd, mode) != 0) ec = last_error();  // a reused spare has another file's bits
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) {
    remove();
    return std::unexpected(ec);
  }
  filled_ = true;
  return {};
}

std::expected<void, std::error_code> SpareFile::swap_into(const std::filesystem::path& target) {
  if (!filled_) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // Only a regular file is swapped: anything else in the way is left to rename,
  // which fails on it as replace_file does.
  struct stat existing{};
  if (::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      filled_ = false;  // now holding the old content
      return {};
    }
    // Gone meanwhile, or a file system that cannot swap: rename over it.
    if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) {
      auto ec = last_error();
      remove();
      return std::unexpected(ec);
    }
  }
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    auto ec = last_error();
    remove();
    return std::unexpected(ec);
  }
  present_ = filled_ = false;
  return {};
}

RewrittenFile::RewrittenFile(std::filesystem::path target)
    : target_(std::move(target)), spare_(target_.parent_path()) {}

std::expected<void, std::error_code> RewrittenFile::write(std::span<const std::uint8_t> bytes) {
  if (auto filled = spare_.fill(target_, bytes); !filled) return filled;
  return spare_.swap_into(target_);
}

std::expected<void, std::error_code> RewrittenFile::write(std::string_view text) {
  return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<StagedFile, std::error_code> stage_replacement(const std::filesystem::path& target,
                                                             std::span<const std::uint8_t> bytes) {
  return StagedFileWriter::stage(target, mode_of(target),
                                 [&](int fd) { return write_all(fd, bytes.data(), bytes.size()); });
}

std::expected<StagedFile, std::error_code> stage_streamed_replacement(
    const std::filesystem::path& target, mode_t mode, const std::function<std::error_code(int fd)>& fill) {
  return StagedFileWriter::stage(target, mode, fill);
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes) {
  auto staged = stage_replacement(target, bytes);
  if (!staged) return std::unexpected(staged.error());
  return staged->commit();
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& target, std::string_view text) {
  return replace_file(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace quarvel
