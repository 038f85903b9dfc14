// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way this program reads a file it is pointed at. The open never blocks
// (a FIFO would wait for a writer forever), anything but a regular file is refused
// (a link to /dev/zero would never end), and no more than a limit fit for the
// file's kind is read (a huge file cannot fill memory). Every failure names the file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "base/file_identity.h"
#include "base/open_folder.h"

namespace quarvel {

// State documents and batch manifests.
inline constexpr std::uint64_t kDocumentSizeLimit = 256ull * 1024 * 1024;
// Image files: no image within the decoding limit needs more, even stored uncompressed.
inline constexpr std::uint64_t kImageFileSizeLimit = 1024ull * 1024 * 1024;

// A size limit as messages give it: "256 MiB", or "3 bytes".
std::string size_limit_text(std::uint64_t size_limit);

// Why a read failed, without the file's name, for callers that name it in their own
// words: the system's text ("Is a directory (os error 21)"), "Not a regular file",
// or "The file is larger than 256 MiB, the limit for it".
using ReadCause = std::string;

// The whole content of the regular file at `path` (links followed), at most
// `size_limit` bytes.
std::expected<std::vector<std::uint8_t>, ReadCause> read_file_bytes(const std::filesystem::path& path,
                                                                    std::uint64_t size_limit,
                                                                    FileIdentity* identity = nullptr);
// The same for the entry `name` of `folder`, which is never followed when it is a
// symbolic link (the system's "Too many levels of symbolic links"). `identity`, when
// given, receives the identity of the file read, taken as it was opened.
std::expected<std::vector<std::uint8_t>, ReadCause> read_file_bytes(const OpenFolder& folder, std::string_view name,
                                                                    std::uint64_t size_limit,
                                                                    FileIdentity* identity = nullptr);

// As read_file_bytes, failing with Io "{path}: {cause}".
Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path, std::uint64_t size_limit);
Result<std::vector<std::uint8_t>> read_regular_file(const OpenFolder& folder, std::string_view name,
                                                    std::uint64_t size_limit, FileIdentity* identity = nullptr);

// A document's whole text (at most kDocumentSizeLimit bytes): read_regular_file's
// errors, and Io "{path}: stream did not contain valid UTF-8" for text that is not.
Result<std::string> read_text_document(const OpenFolder& folder, std::string_view name);

}  // namespace quarvel
