// SPDX-License-Identifier: GPL-3.0-or-later
#include "workspace/file_hash.h"

#include <openssl/evp.h>

#include "engine/image/image_io.h"

namespace quarvel {

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest only fails on allocation failure inside libcrypto.
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xf];
  }
  return out;
}

Result<std::string> hash_file(const std::filesystem::path& path) {
  QV_TRY(bytes, read_image_file(path));
  return sha256_hex(bytes);
}

std::string backup_name(std::string_view hash) {
  return std::string(hash.substr(0, 16)) + "_original.png";
}

}  // namespace quarvel
