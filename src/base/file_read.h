// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way this program reads a file it is pointed at. The open never blocks
// (a FIFO would wait for a writer forever), anything but a regular file is refused
// (a link to /dev/zero would never end), and no more than a limit fit for the
// file's kind is read (a huge file cannot fill memory).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/app_error.h"

namespace quarvel {

// State documents and batch manifests.
inline constexpr std::uint64_t kDocumentSizeLimit = 256ull * 1024 * 1024;
// Image files: no image within the decoding limit needs more, even stored uncompressed.
inline constexpr std::uint64_t kImageFileSizeLimit = 1024ull * 1024 * 1024;

// The whole content of the regular file at `path`, at most `size_limit` bytes.
// Failures are Io: the system's text ("Is a directory (os error 21)" for a folder),
// "Not a regular file", or "The file is larger than 256 MiB, the limit for it".
Result<std::vector<std::uint8_t>> read_regular_file(const std::filesystem::path& path, std::uint64_t size_limit);

// A document's whole text (at most kDocumentSizeLimit bytes): read_regular_file's
// errors, and Io "stream did not contain valid UTF-8" for text that is not.
Result<std::string> read_text_document(const std::filesystem::path& path);

}  // namespace quarvel
