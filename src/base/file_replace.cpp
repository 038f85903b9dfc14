#include "base/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <random>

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

// Writes through `fill` into a fresh temporary file, then renames it over the target.
template <class Fill>
std::expected<void, std::error_code> replace_via(const std::filesystem::path& target, Fill fill) {
  auto temp = temporary_beside(target);
  mode_t mode = 0644;
  struct stat existing{};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;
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
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    auto ec = last_error();
    ::unlink(temp.c_str());
    return std::unexpected(ec);
  }
  return {};
}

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

}  // namespace

std::expected<void, std::error_code> replace_file(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes) {
  return replace_via(target, [&](int fd) { return write_all(fd, bytes.data(), bytes.size()); });
}

std::expected<void, std::error_code> replace_file(const std::filesystem::path& target, std::string_view text) {
  return replace_file(target, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<void, std::error_code> replace_file_with_copy(const std::filesystem::path& source,
                                                            const std::filesystem::path& target) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(last_error());
  struct stat st{};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    auto ec = S_ISDIR(st.st_mode) ? std::error_code(EISDIR, std::system_category()) : last_error();
    ::close(in);
    return std::unexpected(ec);
  }
  auto result = replace_via(target, [&](int out) -> std::error_code {
    std::uint8_t buffer[1 << 16];
    for (;;) {
      ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      if (n == 0) return {};
      if (auto ec = write_all(out, buffer, static_cast<std::size_t>(n))) return ec;
    }
  });
  ::close(in);
  return result;
}

}  // namespace quarvel
