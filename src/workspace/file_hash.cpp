// SPDX-License-Identifier: GPL-3.0-or-later
#include "workspace/file_hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/file_read.h"
#include "engine/image/image_io.h"

namespace quarvel {

// The digest buffer fits any algorithm; EVP_Digest sets `length` to the digest's size, 32 bytes
// for SHA-256, so the text has 64 digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest only fails on allocation failure inside libcrypto.
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(std::size_t{length} * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte gives two digits, high nibble first: 0xa3 becomes "a3".
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xf];
  }
  return out;
}

Result<std::string> hash_file(const std::filesystem::path& path) {
  QV_TRY(bytes, read_image_file(path));
  return sha256_hex(bytes);
}

// substr clamps, so a hash shorter than 16 digits is used whole rather than failing.
std::string backup_name(std::string_view hash) { return std::string(hash.substr(0, 16)) + "_original.png"; }

Status keep_backup(const OpenFolder& cache, const std::string& name, std::span<const std::uint8_t> original,
                   std::string_view file, FolderFlush flush) {
  const auto backup = cache.path_of(name);
  // Only a missing backup is created. A create that fails with EEXIST, because the name appeared
  // after the stat, falls through to the comparison below. Any other failure is Io naming the
  // backup's path.
  if (!cache.stat(name)) {
    auto created = create_new_file(cache, name, original, flush);
    if (created) return {};
    if (created.error().value() != EEXIST) return fail(AppError::io_at(backup.string(), created.error()));
  }
  // An existing backup is reused only when its bytes equal `original` exactly. Otherwise it is not
  // overwritten, and `file` is reported as left untouched.
  QV_TRY(existing, read_regular_file(cache, name, kImageFileSizeLimit));
  if (std::equal(existing.begin(), existing.end(), original.begin(), original.end())) return {};
  return fail(AppError::io(
      fmt::format("The backup {} already exists with other content; {} is left untouched", backup.string(), file)));
}

}  // namespace quarvel
