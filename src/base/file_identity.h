// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which file a name held when it was read or written: its device, inode, size and
// modification time. A writer that replaces a file the program read checks that
// the name still holds that very file, so that what another program saved there
// meanwhile is never replaced; a record of the files a run wrote names them by it,
// which a folder brought from elsewhere cannot know.
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace quarvel {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;  // since the epoch

  static FileIdentity of(const struct stat& info);
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the entry at `path` itself (a link is not followed); none when
// nothing is there or it cannot be looked at.
std::optional<FileIdentity> entry_identity(const char* path);

// "device:inode:size:modified_ns", all decimal; parse_identity reads exactly that.
std::string identity_text(const FileIdentity& identity);
std::optional<FileIdentity> parse_identity(std::string_view text);

// The error of a writer that left a file alone because it is no longer the file
// that was read: "changed during the run; left as it is".
std::error_code changed_since_read();

}  // namespace quarvel
