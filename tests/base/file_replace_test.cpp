// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/file_replace.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../temp_dir.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

class FileReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = dir_ / "target.bin";
  }

  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Everything in the folder, temporary files included.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Runs `f` with files limited to 4 KiB, which cuts a write off half-way as a full
  // disk would.
  template <class F>
  static void with_small_file_limit(F&& f) {
    struct rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    f();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, old_handler);
  }
  static std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }

  testing::TempDir temp_;
  fs::path dir_ = temp_.path();
  fs::path target_;
};

TEST_F(FileReplace, CommitRenamesTheFlushedStageOverTheTargetKeepingItsMode) {
  write(target_, "old content");
  ASSERT_EQ(::chmod(target_.c_str(), 0600), 0);
  const std::string text = "new content";
  auto staged = stage_replacement(target_, bytes(text));
  ASSERT_TRUE(staged) << staged.error().message();
  // Until the commit the target is as it was and the new bytes wait beside it.
  EXPECT_EQ(read(target_), "old content");
  ASSERT_EQ(entries().size(), 2u);
  EXPECT_TRUE(entries()[0].starts_with(".target.bin.tmp-")) << entries()[0];

  ASSERT_TRUE(staged->commit());
  EXPECT_EQ(read(target_), text);
  EXPECT_EQ(entries(), std::vector<std::string>{"target.bin"});
  struct stat info{};
  ASSERT_EQ(::stat(target_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // A stage commits once.
  EXPECT_FALSE(staged->commit());
  EXPECT_EQ(read(target_), text);

  // replace_file is the same route: a new file gets 0644 whatever the umask says.
  const fs::path fresh = dir_ / "fresh.bin";
  ASSERT_TRUE(replace_file(fresh, std::string_view("abc")));
  EXPECT_EQ(read(fresh), "abc");
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(entries(), (std::vector<std::string>{"fresh.bin", "target.bin"}));
}

TEST_F(FileReplace, AStageNeverCommittedLeavesTheTargetAndNoTemporaryFile) {
  write(target_, "original");
  const std::string one = "first", two = "second";
  {
    auto first = stage_replacement(target_, bytes(one));
    auto second = stage_replacement(target_, bytes(two));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(entries().size(), 3u);
    // Moving hands the temporary file on; assigning over a stage drops the one it held.
    StagedFile moved = std::move(*first);
    moved = std::move(*second);
    EXPECT_EQ(entries().size(), 2u);
    EXPECT_FALSE(first->commit());
    EXPECT_FALSE(second->commit());
  }
  EXPECT_EQ(read(target_), "original");
  EXPECT_EQ(entries(), std::vector<std::string>{"target.bin"});
}

TEST_F(FileReplace, AFailedStageOrCommitLeavesTheTargetAndNoTemporaryFile) {
  write(target_, "original");
  // No such folder: nothing can be staged.
  auto nowhere = stage_replacement(dir_ / "missing" / "x.bin", bytes("x"));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().value(), ENOENT);

  // A write cut off half-way.
  {
    const std::string big(64 * 1024, 'z');
    std::expected<StagedFile, std::error_code> cut = std::unexpected(std::error_code());
    std::expected<void, std::error_code> copied;
    with_small_file_limit([&] {
      cut = stage_replacement(target_, bytes(big));
      copied = replace_file(target_, std::string_view(big));
    });
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().value(), EFBIG);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().value(), EFBIG);
  }
  EXPECT_EQ(read(target_), "original");
  EXPECT_EQ(entries(), std::vector<std::string>{"target.bin"});

  // A rename that fails (a folder with content is in the way) drops the stage.
  const fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  write(folder / "inside", "kept");
  auto staged = stage_replacement(folder, bytes("x"));
  ASSERT_TRUE(staged);
  auto renamed = staged->commit();
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().value(), EISDIR);
  EXPECT_EQ(read(folder / "inside"), "kept");
  EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "target.bin"}));
}

TEST_F(FileReplace, ARewrittenFileSwapsInEachVersionThroughOneSpare) {
  {
    RewrittenFile file(target_);
    ASSERT_TRUE(file.write("first"));  // nothing to swap with yet: renamed into place
    EXPECT_EQ(read(target_), "first");
    EXPECT_EQ(entries(), std::vector<std::string>{"target.bin"});
    ::chmod(target_.c_str(), 0600);
    for (const char* text : {"second, longer", "3"}) {
      ASSERT_TRUE(file.write(text));
      EXPECT_EQ(read(target_), text);
    }
    EXPECT_EQ(fs::status(target_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(entries().size(), 2u);  // the target and the spare holding "second, longer"
    EXPECT_EQ(entries()[0].front(), '.');

    // A cut-off write leaves the last version in place.
    std::expected<void, std::error_code> cut;
    with_small_file_limit([&] { cut = file.write(std::string(64 * 1024, 'z')); });
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().value(), EFBIG);
    EXPECT_EQ(read(target_), "3");
    EXPECT_EQ(entries(), std::vector<std::string>{"target.bin"});

    ASSERT_TRUE(file.write("4"));
    ASSERT_TRUE(file.write("5"));
    EXPECT_EQ(read(target_), "5");
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"target.bin"});  // the spare goes with the writer

  // A folder in the target's place is never swapped away.
  const fs::path folder = dir_ / "folder";
  fs::create_directory(folder);
  write(folder / "inside", "kept");
  {
    RewrittenFile file(folder);
    auto refused = file.write("x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().value(), EISDIR);
  }
  EXPECT_EQ(read(folder / "inside"), "kept");
  EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "target.bin"}));
}

TEST_F(FileReplace, OneSpareReplacesTheFilesOfItsFolderInTurnKeepingEachOnesMode) {
  const fs::path a = dir_ / "a.png", b = dir_ / "b.png";
  write(a, "old a");
  write(b, "old b");
  ::chmod(b.c_str(), 0600);
  {
    SpareFile spare(dir_);
    ASSERT_TRUE(spare.fill(a, bytes("new a")));
    EXPECT_EQ(read(a), "old a");  // filled, not yet in place
    ASSERT_TRUE(spare.swap_into(a));
    ASSERT_TRUE(spare.fill(b, bytes("new b")));
    ASSERT_TRUE(spare.swap_into(b));
    EXPECT_FALSE(spare.swap_into(b));  // nothing filled
    EXPECT_EQ(read(a), "new a");
    EXPECT_EQ(read(b), "new b");
    EXPECT_EQ(fs::status(b).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(entries().size(), 3u);
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"a.png", "b.png"}));
}

TEST_F(FileReplace, ASpareNeverWritesIntoAnInodeThatAnotherNameStillHolds) {
  // a.png is also linked elsewhere: replacing a.png must leave that other name with
  // the old content, as a rename would, even when the spare is filled again.
  const fs::path a = dir_ / "a.png", b = dir_ / "b.png", other = dir_ / "other-name";
  write(a, "old a");
  write(b, "old b");
  fs::create_hard_link(a, other);
  {
    SpareFile spare(dir_);
    ASSERT_TRUE(spare.fill(a, bytes("new a")));
    ASSERT_TRUE(spare.swap_into(a));
    ASSERT_TRUE(spare.fill(b, bytes("new b")));
    ASSERT_TRUE(spare.swap_into(b));
  }
  EXPECT_EQ(read(a), "new a");
  EXPECT_EQ(read(b), "new b");
  EXPECT_EQ(read(other), "old a");
}

}  // namespace
}  // namespace quarvel
