// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Content hashes of files, and the backups of originals named by them.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "base/file_replace.h"
#include "base/open_folder.h"

namespace quarvel {

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// SHA-256 of the file's whole content as 64 lower-case hexadecimal digits; the file
// is read as an image file (engine/image_io.h), so errors are Io.
Result<std::string> hash_file(const std::filesystem::path& path);

// The backup name of a file with this hash: its first 16 hex digits + "_original.png".
std::string backup_name(std::string_view hash);

// Makes sure the cache folder holds an exact copy of `original` under `name` (a
// backup name). A backup is never replaced: one that exists with other bytes (a
// hash prefix shared with another file, or damage) fails with Io, and the caller
// leaves `file` (the original's path, for the message) untouched. `flush` as for
// create_new_file.
Status keep_backup(const OpenFolder& cache, const std::string& name, std::span<const std::uint8_t> original,
                   std::string_view file, FolderFlush flush = FolderFlush::Now);

}  // namespace quarvel
