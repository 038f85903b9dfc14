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

// The whole content of a file, read at once. A failure is Io with the system's text.
Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path);

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

// SHA-256 of the file's whole content as 64 lower-case hexadecimal digits.
Result<std::string> hash_file(const std::filesystem::path& path);

// The backup name of a file with this hash: its first 16 hex digits + "_original.png".
std::string backup_name(std::string_view hash);

}  // namespace quarvel
