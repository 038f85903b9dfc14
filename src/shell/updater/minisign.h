// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Minisign public keys and signatures, verified with libsodium (Ed25519). A
// signature is either over the file's BLAKE2b-512 hash ("ED", minisign's default)
// or over the file itself ("Ed", the legacy form); its trusted comment is signed
// together with the signature by a second, global signature.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/app_error.h"

namespace quarvel::shell {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": over BLAKE2b-512 of the file; "Ed": over the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// From the base64 text of a whole public-key file (its comment line, then the key line).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_base64);

// From the whole text of a .minisig file.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// The key id as minisign prints it: hexadecimal, without leading zeros ("D4CACC21851EEA0D").
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id);

// Checks that `signature` was made by `key` over `file`, and that its trusted
// comment is the one signed with it. The error text says which check failed.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                       std::span<const std::uint8_t> file);

}  // namespace quarvel::shell
