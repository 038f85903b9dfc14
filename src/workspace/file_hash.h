// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Content hashes of files and the names of the backups made from them.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"

namespace quarvel {

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// SHA-256 of the file's whole content as 64 lower-case hexadecimal digits; the file
// is read as an image file (engine/image_io.h), so errors are Io.
Result<std::string> hash_file(const std::filesystem::path& path);

// The backup name of a file with this hash: its first 16 hex digits + "_original.png".
std::string backup_name(std::string_view hash);

}  // namespace quarvel
