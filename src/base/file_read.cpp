// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/file_descriptor.h"
#include "base/utf8.h"

namespace quarvel {

namespace {

// Takes errno as the failing call left it, so it must run before any other call can change it.
ReadCause last_cause() { return os_error_text(os_error()); }

ReadCause too_large(std::uint64_t size_limit) {
  return fmt::format("The file is larger than {}, the limit for it", size_limit_text(size_limit));
}

// O_NONBLOCK keeps the open of a FIFO from waiting, O_NOCTTY keeps a terminal from becoming the
// controlling one, and O_CLOEXEC keeps the descriptor out of child processes.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Reads into any contiguous container of bytes: a document goes straight into its
// string, with no second copy.
template <class Bytes>
std::expected<Bytes, ReadCause> read_regular(int folder, const char* name, int flags, std::uint64_t size_limit,
                                             FileIdentity* identity = nullptr) {
  // The descriptor is closed on every return below by FileDescriptor's destructor.
  FileDescriptor fd(::openat(folder, name, flags));
  if (fd.get() < 0) return std::unexpected(last_cause());
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_cause());
  // A directory gets the system's own EISDIR text; every other non-regular kind gets "Not a
  // regular file".
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(os_error(EISDIR)));
  if (!S_ISREG(info.st_mode)) return std::unexpected(ReadCause("Not a regular file"));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // Checked before the buffer is allocated, so a size reported over the limit never allocates.
  if (size > size_limit) return std::unexpected(too_large(size_limit));
  // Taken before the read: a file changed while it is read is then another file.
  if (identity) *identity = FileIdentity::of(info);

  // Sized by fstat, but read to its end: a file may grow meanwhile, and some
  // (under /proc) report no size at all.
  Bytes bytes(static_cast<std::size_t>(size), 0);
  // Count of bytes read so far; it also ends up as the returned length when the file turns out
  // shorter than fstat said.
  std::size_t filled = 0;
  auto read_into = [&](void* buffer, std::size_t room) -> std::expected<std::size_t, ReadCause> {
    for (;;) {
      ssize_t n = ::read(fd.get(), buffer, room);
      // An interrupted read is retried; any other error fails the whole read.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(last_cause());
    }
  };
  while (filled < bytes.size()) {
    auto n = read_into(bytes.data() + filled, bytes.size() - filled);
    if (!n) return std::unexpected(std::move(n.error()));
    // End of file before the buffer is full: the file shrank, and the buffer is trimmed to what
    // was read.
    if (*n == 0) {
      bytes.resize(filled);
      return bytes;
    }
    filled += *n;
  }
  // Reached only once the fstat-sized buffer is full; reads on in 64 KiB chunks until a read
  // returns 0.
  for (char chunk[1 << 16];;) {
    auto n = read_into(chunk, sizeof chunk);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    // Checked before appending, so the result never passes the limit: with limit 100 and 90 read,
    // a 20-byte chunk fails the read.
    if (filled + *n > size_limit) return std::unexpected(too_large(size_limit));
    bytes.insert(bytes.end(), chunk, chunk + *n);
    filled += *n;
  }
  return bytes;
}

template <class Bytes>
Result<Bytes> named(std::expected<Bytes, ReadCause> read, const std::filesystem::path& path) {
  // Prefixes the path to the cause, as "{path}: {cause}".
  if (!read) return fail(AppError::io(fmt::format("{}: {}", path.string(), read.error())));
  return std::move(*read);
}

}  // namespace

std::string size_limit_text(std::uint64_t size_limit) {
  constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;
  // A whole number of MiB is shown in MiB: 268435456 gives "256 MiB", 3 gives "3 bytes".
  return size_limit % kMiB == 0 ? fmt::format("{} MiB", size_limit / kMiB) : fmt::format("{} bytes", size_limit);
}

std::expected<std::vector<std::uint8_t>, ReadCause> read_file_bytes(const std::filesystem::path& path,
                                                                    std::uint64_t size_limit, FileIdentity* identity) {
  return read_regular<std::vector<std::uint8_t>>(AT_FDCWD, path.c_str(), kReadFlags, size_limit, identity);
}

std::expected<std::vector<std::uint8_t>, ReadCause> read_file_bytes(const OpenFolder& folder, std::string_view name,
                                                                    std::uint64_t size_limit, FileIdentity* identity) {
  // The name is copied into a string to get a terminating null; O_NOFOLLOW makes a final symbolic
  // link fail the open.
  return read_regular<std::vector<std::uint8_t>>(folder.fd(), std::string(name).c_str(), kReadFlags | O_NOFOLLOW,
                                                 size_limit, identity);
}

Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path, std::uint64_t size_limit) {
  return named(read_file_bytes(path, size_limit), path);
}

Result<std::vector<std::uint8_t>> read_regular_file(const OpenFolder& folder, std::string_view name,
                                                    std::uint64_t size_limit, FileIdentity* identity) {
  return named(read_file_bytes(folder, name, size_limit, identity), folder.path_of(name));
}

Result<std::string> read_text_document(const OpenFolder& folder, std::string_view name, std::uint64_t size_limit) {
  // Reads straight into the string with no identity asked for; the name in any error is
  // folder.path_of(name).
  QV_TRY(text,
         named(read_regular<std::string>(folder.fd(), std::string(name).c_str(), kReadFlags | O_NOFOLLOW, size_limit),
               folder.path_of(name)));
  // The UTF-8 check comes after the whole read, so invalid text is still read in full, up to the
  // limit, before it is refused.
  if (!is_valid_utf8(text))
    return fail(AppError::io(fmt::format("{}: stream did not contain valid UTF-8", folder.path_of(name).string())));
  return text;
}

}  // namespace quarvel
