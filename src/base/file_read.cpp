// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.h"

namespace quarvel {

namespace {

AppError last_error() { return AppError::io(std::error_code(errno, std::system_category())); }

AppError too_large(std::uint64_t size_limit) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  const std::string limit = size_limit % kMiB == 0 ? fmt::format("{} MiB", size_limit / kMiB)
                                                   : fmt::format("{} bytes", size_limit);
  return AppError::io(fmt::format("The file is larger than {}, the limit for it", limit));
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads into any contiguous container of bytes: a document goes straight into its
// string, with no second copy.
template <class Bytes>
Result<Bytes> read_regular(const std::filesystem::path& path, std::uint64_t size_limit) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail(last_error());
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return fail(last_error());
  if (S_ISDIR(info.st_mode)) return fail(AppError::io(std::error_code(EISDIR, std::system_category())));
  if (!S_ISREG(info.st_mode)) return fail(AppError::io("Not a regular file"));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > size_limit) return fail(too_large(size_limit));

  // Sized by fstat, but read to its end: a file may grow meanwhile, and some
  // (under /proc) report no size at all.
  Bytes bytes(static_cast<std::size_t>(size), 0);
  std::size_t filled = 0;
  auto read_into = [&](void* buffer, std::size_t room) -> std::expected<std::size_t, AppError> {
    for (;;) {
      ssize_t n = ::read(fd.get(), buffer, room);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(last_error());
    }
  };
  while (filled < bytes.size()) {
    QV_TRY(n, read_into(bytes.data() + filled, bytes.size() - filled));
    if (n == 0) {
      bytes.resize(filled);
      return bytes;
    }
    filled += n;
  }
  for (char chunk[1 << 16];;) {
    QV_TRY(n, read_into(chunk, sizeof chunk));
    if (n == 0) break;
    if (filled + n > size_limit) return fail(too_large(size_limit));
    bytes.insert(bytes.end(), chunk, chunk + n);
    filled += n;
  }
  return bytes;
}

}  // namespace

Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path, std::uint64_t size_limit) {
  return read_regular<std::vector<std::uint8_t>>(path, size_limit);
}

Result<std::string> read_text_document(const std::filesystem::path& path) {
  QV_TRY(text, read_regular<std::string>(path, kDocumentSizeLimit));
  if (!is_valid_utf8(text)) return fail(AppError::io("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace quarvel
