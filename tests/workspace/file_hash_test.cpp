// SPDX-License-Identifier: GPL-3.0-or-later
#include "workspace/file_hash.h"

#include <gtest/gtest.h>

#include "../temp_dir.h"

namespace quarvel {
namespace {

using testing::TempDir;
using testing::write_text;

// Both contents go to the same path in turn, so the second write replaces the first and the hash
// has to follow the new bytes; each expected value is a SHA-256 digest written as 64 lower-case
// hex characters.
TEST(FileHash, Sha256InLowerCaseHexAndTheBackupName) {
  TempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& [content, hex] : cases) {
    write_text(dir / "f.jpg", content);
    auto hash = hash_file(dir / "f.jpg");
    ASSERT_TRUE(hash) << hash.error().message;
    EXPECT_EQ(*hash, hex);
  }
  // backup_name keeps the first 16 hex characters of the hash and appends "_original.png",
  // whatever the extension of the file that was hashed (here .jpg).
  EXPECT_EQ(backup_name("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
            "ba7816bf8f01cfea_original.png");

  // Content alone decides the hash: a copy under another name shares it.
  write_text(dir / "other" / "g.webp", "abc");
  EXPECT_EQ(hash_file(dir / "other" / "g.webp"), hash_file(dir / "f.jpg"));
}

TEST(FileHash, UnreadablePathsAreIo) {
  TempDir dir;
  // A path that does not exist and a path that is a directory both fail with ErrorKind::Io.
  for (const auto& path : {dir / "missing.png", dir.path()}) {
    auto hash = hash_file(path);
    ASSERT_FALSE(hash) << path;
    EXPECT_EQ(hash.error().kind, ErrorKind::Io);
  }
  EXPECT_EQ(hash_file(dir.path()).error().message, "Is a directory (os error 21)");
}

}  // namespace
}  // namespace quarvel
