// SPDX-License-Identifier: GPL-3.0-or-later
// Minisign signatures made by the minisign tool itself, in both its forms, and
// every way a signature must fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../temp_dir.h"
#include "../test_text.h"
#include "shell/updater/minisign.h"

namespace quarvel::shell {
namespace {

using quarvel::testing::base64;
using quarvel::testing::error_of;

using quarvel::testing::read_text;
using quarvel::testing::TempDir;
using quarvel::testing::write_text;

// Discards the command's output and gives it an empty stdin, so a minisign prompt cannot block the
// test. The result is std::system's raw status, and 0 means success.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1 </dev/null").c_str()); }

// Each test gets a fresh TempDir holding two new key pairs, "release" and "other", plus one file
// to sign.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"release", "other"})
      ASSERT_EQ(run("minisign -G -W -f -p " + path(name, ".pub") + " -s " + path(name, ".key")), 0);
    // The file is 5000 bytes of 'q' followed by "release bytes", long enough that the byte flipped
    // at index 10 lies well inside it.
    write_text(dir / "file", std::string(5000, 'q') + "release bytes");
  }
  std::string path(const std::string& name, const char* ext) { return (dir / (name + ext)).string(); }
  // The base64 text of a public-key file, as the configuration holds it.
  std::string pubkey(const char* name) { return base64(read_text(path(name, ".pub"))); }
  // -l asks for the legacy, non-prehashed form. Every call writes to the same file.minisig path,
  // so each signature replaces the one before it.
  std::string sign(const char* key, const char* comment, bool legacy) {
    std::string sig = (dir / "file.minisig").string();
    EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + path(key, ".key") + " -m " +
                  (dir / "file").string() + " -x " + sig + " -t '" + comment + "'"),
              0);
    return read_text(sig);
  }
  // Parses the key and the signature before verifying. A parse error is returned as the Status, so
  // one result covers both parsing and the signature check.
  Status verify(const std::string& key_b64, const std::string& sig_text, std::string_view content) {
    auto key = parse_minisign_public_key(key_b64);
    if (!key) return fail(key.error());
    auto sig = parse_minisign_signature(sig_text);
    if (!sig) return fail(sig.error());
    return verify_minisign(*key, *sig,
                           std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  }

  TempDir dir;
};

TEST_F(Minisign, VerifiesBothFormsWithTheirTrustedComment) {
  std::string content = read_text(dir / "file");
  for (bool legacy : {false, true}) {
    std::string text = sign("release", "quarvel 1.4.0", legacy);
    auto sig = parse_minisign_signature(text);
    ASSERT_TRUE(sig) << sig.error().message;
    // The default minisign output is prehashed, and -l turns that off, so the flag must be the
    // opposite of legacy.
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "quarvel 1.4.0");
    auto ok = verify(pubkey("release"), text, content);
    EXPECT_TRUE(ok) << (legacy ? "legacy: " : "prehashed: ") << ok.error().message;
  }
  // The key id reads as minisign prints it in the key file's comment, leading zeros dropped.
  auto key = parse_minisign_public_key(pubkey("release"));
  ASSERT_TRUE(key);
  std::string pub = read_text(path("release", ".pub"));
  EXPECT_EQ(pub.substr(0, pub.find('\n')),
            "untrusted comment: minisign public key " + minisign_key_id_text(key->key_id));
  // The eight bytes are printed last to first as uppercase hex. Read that way they start with 02,
  // and dropping that leading zero leaves 15 digits.
  EXPECT_EQ(minisign_key_id_text({0x67, 0xd1, 0xc0, 0x89, 0x00, 0x8f, 0x48, 0x02}), "2488F0089C0D167");
  EXPECT_EQ(minisign_key_id_text({}), "0");
}

TEST_F(Minisign, RefusesAlteredFilesOtherKeysAndTamperedComments) {
  std::string content = read_text(dir / "file");
  for (bool legacy : {false, true}) {
    std::string text = sign("release", "quarvel 1.4.0", legacy);
    auto changed = content;
    // Flips the lowest bit of byte 10, which changes the content but keeps its length.
    changed[10] ^= 1;
    EXPECT_EQ(error_of(verify(pubkey("release"), text, changed)), "the signature does not match the file");
    EXPECT_EQ(error_of(verify(pubkey("release"), text, content.substr(0, content.size() - 1))),
              "the signature does not match the file");
    std::string tampered = text;
    // The replacement has the same 13 characters as the original, so only the signature over the
    // trusted comment can detect the change.
    tampered.replace(tampered.find("quarvel 1.4.0"), 13, "quarvel 9.9.9");
    EXPECT_EQ(error_of(verify(pubkey("release"), tampered, content)),
              "the trusted comment of the signature has been altered");
    // A key with a different id is refused by its key id, with a message that starts with that
    // reason.
    EXPECT_TRUE(
        error_of(verify(pubkey("other"), text, content)).starts_with("the signature was made with another key"));
  }
  // The other key's own signature, with its key id rewritten to the release key's.
  std::string by_other = sign("other", "quarvel 1.4.0", false);
  auto sig = parse_minisign_signature(by_other);
  auto key = parse_minisign_public_key(pubkey("release"));
  ASSERT_TRUE(sig && key);
  sig->key_id = key->key_id;
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  EXPECT_EQ(error_of(verify_minisign(*key, *sig, bytes)), "the signature does not match the file");
}

TEST_F(Minisign, RefusesMalformedKeysAndSignatures) {
  std::string text = sign("release", "quarvel 1.4.0", false);
  // The text after the first newline of the .pub file, which is the bare base64 key line without
  // its untrusted comment.
  std::string key_line = read_text(path("release", ".pub")).substr(read_text(path("release", ".pub")).find('\n') + 1);
  // A bare key line in base64, and the key text with a newline after it, parse too.
  EXPECT_TRUE(parse_minisign_public_key(base64(key_line)));
  EXPECT_TRUE(parse_minisign_public_key(pubkey("release") + "\n"));
  // Refused keys are: empty text, text that is not base64, a key file whose key line is too short,
  // and a secret key file.
  for (const std::string& bad : {std::string(""), std::string("not base64!"), base64("untrusted comment: x\nshort\n"),
                                 base64(read_text(path("release", ".key")))})
    EXPECT_FALSE(parse_minisign_public_key(bad)) << bad;

  // Rebuilds the signature text with the line at index drop left out. nl + 1 keeps each kept
  // line's newline, so lines(i) removes exactly one of the four lines.
  auto lines = [&](int drop) {
    std::string out, rest = text;
    for (int i = 0; !rest.empty(); ++i) {
      auto nl = rest.find('\n');
      if (i != drop) out += rest.substr(0, nl + 1);
      rest = nl == std::string::npos ? "" : rest.substr(nl + 1);
    }
    return out;
  };
  std::string crlf;
  // Turns every "\n" into "\r\n", so the signature parser must accept Windows line endings.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(parse_minisign_signature(crlf));
  std::string unknown_algorithm = text;
  unknown_algorithm.replace(unknown_algorithm.find("\nRU") + 1, 2, "Rm");  // "Fd" in place of "ED"
  EXPECT_EQ(error_of(parse_minisign_signature(unknown_algorithm)), "the signature uses an unknown algorithm");
  // Besides the texts with a line missing or an extra line, the last entry keeps the first two
  // lines and the last line. Its third line has "comment: x" where the "trusted comment:" prefix
  // belongs.
  for (const std::string& bad : {std::string(""), lines(0), lines(1), lines(2), lines(3), text + "extra line\n",
                                 text.substr(0, text.find("trusted comment:")) + "comment: x\n" +
                                     text.substr(text.rfind('\n', text.size() - 2) + 1)})
    EXPECT_FALSE(parse_minisign_signature(bad)) << bad;
}

}  // namespace
}  // namespace quarvel::shell
