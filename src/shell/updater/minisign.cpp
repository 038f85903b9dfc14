// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

#include "base/base64.h"

namespace quarvel::shell {

namespace {

// sodium_init runs once, on first use. Its result is cached, so a failure is also permanent for
// the process.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a text, without their "\n" or "\r\n" ends; empty lines are kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space is part of the prefix, so the stored trusted comment starts after it.
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_base64) {
  // Surrounding whitespace, such as a final newline in a stored key, is trimmed before decoding.
  while (!file_base64.empty() && std::isspace(static_cast<unsigned char>(file_base64.back())))
    file_base64.remove_suffix(1);
  while (!file_base64.empty() && std::isspace(static_cast<unsigned char>(file_base64.front())))
    file_base64.remove_prefix(1);
  auto file = decode_base64(file_base64, file_base64.size());
  if (!file) return fail(AppError::invalid_parameter("the public key is not valid base64"));
  auto lines = lines_of(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
  // The key line follows the comment line.
  std::size_t at = !lines.empty() && lines[0].starts_with(kUntrusted) ? 1 : 0;
  std::optional<std::vector<std::uint8_t>> key;
  if (at < lines.size()) key = decode_base64(lines[at], 64);
  // The key blob is 42 bytes: the 2 algorithm bytes "Ed", an 8-byte key id and the 32-byte Ed25519
  // key (2 + 8 + 32).
  if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
    return fail(AppError::invalid_parameter("the public key is not a minisign public key"));
  MinisignPublicKey out;
  std::copy_n(key->begin() + 2, 8, out.key_id.begin());
  std::copy_n(key->begin() + 10, 32, out.key.begin());
  return out;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  auto malformed = [] { return fail(AppError::invalid_parameter("the signature is not a minisign signature")); };
  // The layout must be exact: untrusted comment, signature, trusted comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return malformed();
  auto sig = decode_base64(lines[1], 96);
  auto global = decode_base64(lines[3], 96);
  // The signature blob is 74 bytes: 2 algorithm bytes, an 8-byte key id and a 64-byte signature.
  // The global signature is 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return malformed();
  MinisignSignature out;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D')
    out.prehashed = true;
  else if ((*sig)[0] == 'E' && (*sig)[1] == 'd')
    out.prehashed = false;
  else
    return fail(AppError::invalid_parameter("the signature uses an unknown algorithm"));
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  // The comment is kept exactly as written after its prefix, because the global signature covers
  // those bytes.
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  // minisign prints the id as a little-endian 64-bit number, without leading zeros.
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are written from last to first, high nibble first, which prints the little-endian
  // number.
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) {
    out += digits[*it >> 4];
    out += digits[*it & 15];
  }
  // For an all-zero id, find_first_not_of gives npos and the minimum keeps the last digit, so the
  // text is "0", never empty.
  std::size_t first = std::min(out.find_first_not_of('0'), out.size() - 1);
  return out.substr(first);
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::span<const std::uint8_t> file) {
  // The checks run in order: library ready, same key id, signature over the file, then the global
  // signature over the comment. The first failing one names itself.
  if (!sodium_ready()) return fail(AppError::invalid_parameter("the signature library failed to start"));
  if (signature.key_id != key.key_id)
    return fail(AppError::invalid_parameter("the signature was made with another key (" +
                                            minisign_key_id_text(signature.key_id) + ", expected " +
                                            minisign_key_id_text(key.key_id) + ")"));
  // crypto_generichash_BYTES_MAX is 64 bytes, the BLAKE2b-512 length that "ED" signatures are made
  // over.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  std::span<const std::uint8_t> message = file;
  if (signature.prehashed) {
    crypto_generichash(hash.data(), hash.size(), file.data(), file.size(), nullptr, 0);
    message = hash;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(), key.key.data()) != 0)
    return fail(AppError::invalid_parameter("the signature does not match the file"));
  // The global signature covers the 64 signature bytes followed by the trusted comment's bytes, so
  // changing either of them fails this check.
  std::vector<std::uint8_t> signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(), signed_comment.size(),
                                  key.key.data()) != 0)
    return fail(AppError::invalid_parameter("the trusted comment of the signature has been altered"));
  return {};
}

}  // namespace quarvel::shell
