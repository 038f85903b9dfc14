// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/file_identity.h"

#include <charconv>

#include <fmt/format.h>

namespace quarvel {

namespace {

// An error category whose message ignores the code value, so any code in it reads the same;
// changed_since_read only ever makes code 1.
class FileCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "quarvel.file"; }
  std::string message(int) const override { return "changed during the run; left as it is"; }
};

// One decimal field ending at `end` (or at the text's end), moving `text` past it.
template <class Number>
bool take_field(std::string_view& text, Number& value, bool last) {
  // The last field runs to the end of the text, so anything after it makes from_chars stop short
  // and fails; an earlier field needs a colon, and an empty field (end 0) fails too.
  const auto end = last ? text.size() : text.find(':');
  if (end == std::string_view::npos || end == 0) return false;
  // Only modified_ns is signed, so a leading minus is accepted there and refused in the three
  // unsigned fields.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, value);
  if (ec != std::errc() || ptr != text.data() + end) return false;
  text.remove_prefix(last ? end : end + 1);
  return true;
}

}  // namespace

// modified_ns is seconds times 1e9 plus the nanoseconds: tv_sec 2 and tv_nsec 5 give 2000000005.
FileIdentity FileIdentity::of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::optional<FileIdentity> entry_identity(const char* path) {
  struct stat info{};
  if (::lstat(path, &info) != 0) return std::nullopt;
  return FileIdentity::of(info);
}

std::string identity_text(const FileIdentity& identity) {
  return fmt::format("{}:{}:{}:{}", identity.device, identity.inode, identity.size, identity.modified_ns);
}

std::optional<FileIdentity> parse_identity(std::string_view text) {
  FileIdentity identity;
  // The fields are taken in order, each moving the text past itself, and the first one that fails
  // stops the rest.
  if (take_field(text, identity.device, false) && take_field(text, identity.inode, false) &&
      take_field(text, identity.size, false) && take_field(text, identity.modified_ns, true))
    return identity;
  return std::nullopt;
}

std::error_code changed_since_read() {
  // A single category object for the whole program, so error codes from separate calls compare
  // equal.
  static const FileCategory category;
  return {1, category};
}

}  // namespace quarvel
