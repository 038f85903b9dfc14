// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/file_replace.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/open_folder.h"
#include "../temp_dir.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

class FileReplace : public ::testing::Test {
 protected:
  void SetUp() override { target_ = dir_ / "target.bin"; }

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
  // The entries but this process's temporary files.
  std::vector<std::string> names_but_temporaries() const {
    const std::string own = ".qv-" + std::to_string(::getpid()) + "-";
    std::vector<std::string> names;
    for (auto& name : entries())
      if (!(name.starts_with(own) && name.size() == own.size() + 12)) names.push_back(name);
    return names;
  }
  static std::string read_text_of(const fs::path& path) { return read(path); }
  static std::span<const std::uint8_t> bytes(const std::string& text) { return text_bytes(text); }
  OpenFolder folder() const { return *OpenFolder::open(dir_); }

  testing::TempDir temp_;
  fs::path dir_ = temp_.path();
  fs::path target_;
};

TEST_F(FileReplace, CommitRenamesTheFlushedStageOverTheTargetKeepingItsMode) {
  write(target_, "old content");
  ASSERT_EQ(::chmod(target_.c_str(), 0600), 0);
  const std::string text = "new content";
  auto staged = stage_replacement(folder(), "target.bin", bytes(text));
  ASSERT_TRUE(staged) << staged.error().message();
  // Until the commit the target is as it was and the new bytes wait beside it, with
  // no name where the file system allows, else under a short hidden name that says
  // which process wrote it.
  EXPECT_EQ(read(target_), "old content");
  EXPECT_EQ(read(staged->staged_path()), text);
  EXPECT_EQ(names_but_temporaries(), std::vector<std::string>{"target.bin"});
  EXPECT_LE(entries().size(), 2u);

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
    auto first = stage_replacement(folder(), "target.bin", bytes(one));
    auto second = stage_replacement(folder(), "target.bin", bytes(two));
    ASSERT_TRUE(first && second);
    // Moving hands the temporary file on; assigning over a stage drops the one it held.
    StagedFile moved = std::move(*first);
    EXPECT_EQ(read(moved.staged_path()), one);
    moved = std::move(*second);
    EXPECT_EQ(read(moved.staged_path()), two);
    EXPECT_LE(entries().size(), 2u);
    EXPECT_FALSE(first->commit());
    EXPECT_FALSE(second->commit());
  }
  EXPECT_EQ(read(target_), "original");
  EXPECT_EQ(entries(), std::vector<std::string>{"target.bin"});
}

TEST_F(FileReplace, AFailedStageOrCommitLeavesTheTargetAndNoTemporaryFile) {
  write(target_, "original");
  // No such folder: nothing can be written.
  auto nowhere = replace_file(dir_ / "missing" / "x.bin", std::string_view("x"));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().value(), ENOENT);

  // A write cut off half-way.
  {
    const std::string big(64 * 1024, 'z');
    std::expected<StagedFile, std::error_code> cut = std::unexpected(std::error_code());
    std::expected<void, std::error_code> copied;
    with_small_file_limit([&] {
      cut = stage_replacement(folder(), "target.bin", bytes(big));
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
  auto staged = stage_replacement(this->folder(), "folder", bytes("x"));
  ASSERT_TRUE(staged);
  auto renamed = staged->commit();
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().value(), EISDIR);
  EXPECT_EQ(read(folder / "inside"), "kept");
  EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "target.bin"}));
}

TEST_F(FileReplace, OneSpareReplacesTheFilesOfItsFolderInTurnKeepingEachOnesMode) {
  const fs::path a = dir_ / "a.png", b = dir_ / "b.png";
  write(a, "old a");
  write(b, "old b");
  ::chmod(b.c_str(), 0600);
  {
    SpareFile spare(folder());
    ASSERT_TRUE(spare.fill("a.png", bytes("new a")));
    EXPECT_EQ(read(a), "old a");  // filled, not yet in place
    ASSERT_TRUE(spare.swap_into("a.png"));
    ASSERT_TRUE(spare.fill("b.png", bytes("new b")));
    ASSERT_TRUE(spare.swap_into("b.png"));
    EXPECT_FALSE(spare.swap_into("b.png"));  // nothing filled
    EXPECT_EQ(read(a), "new a");
    EXPECT_EQ(read(b), "new b");
    EXPECT_EQ(fs::status(b).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(entries().size(), 3u);

    // A cut-off write leaves the last version in place and no spare.
    std::expected<void, std::error_code> cut;
    with_small_file_limit([&] { cut = spare.fill("a.png", bytes(std::string(64 * 1024, 'z'))); });
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().value(), EFBIG);
    EXPECT_EQ(read(a), "new a");
    EXPECT_EQ(entries(), (std::vector<std::string>{"a.png", "b.png"}));

    // A folder in the target's place is never swapped away.
    fs::create_directory(dir_ / "folder");
    write(dir_ / "folder" / "inside", "kept");
    ASSERT_TRUE(spare.fill("folder", bytes("x")));
    auto refused = spare.swap_into("folder");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().value(), EISDIR);
    EXPECT_EQ(read(dir_ / "folder" / "inside"), "kept");
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"a.png", "b.png", "folder"}));
}

TEST_F(FileReplace, ASpareNeverWritesIntoAnInodeThatAnotherNameStillHolds) {
  // a.png is also linked elsewhere: replacing a.png must leave that other name with
  // the old content, as a rename would, even when the spare is filled again.
  const fs::path a = dir_ / "a.png", b = dir_ / "b.png", other = dir_ / "other-name";
  write(a, "old a");
  write(b, "old b");
  fs::create_hard_link(a, other);
  {
    SpareFile spare(folder());
    ASSERT_TRUE(spare.fill("a.png", bytes("new a")));
    ASSERT_TRUE(spare.swap_into("a.png"));
    ASSERT_TRUE(spare.fill("b.png", bytes("new b")));
    ASSERT_TRUE(spare.swap_into("b.png"));
  }
  EXPECT_EQ(read(a), "new a");
  EXPECT_EQ(read(b), "new b");
  EXPECT_EQ(read(other), "old a");
}

TEST_F(FileReplace, ANewFileNeverReplacesWhatHasItsName) {
  write(target_, "kept");
  auto taken = create_new_file(folder(), "target.bin", bytes("other"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().value(), EEXIST);
  EXPECT_EQ(read(target_), "kept");
  ASSERT_TRUE(create_new_file(folder(), "new.bin", bytes("fresh")));
  EXPECT_EQ(read(dir_ / "new.bin"), "fresh");
  EXPECT_EQ(entries(), (std::vector<std::string>{"new.bin", "target.bin"}));
}

TEST_F(FileReplace, EveryValidNameCanBeReplaced) {
  // 255 bytes, the longest name a folder entry may have: a temporary name made
  // from it would be longer.
  const std::string name = std::string(251, 'n') + ".png";
  write(dir_ / name, "old");
  ASSERT_TRUE(replace_file(dir_ / name, std::string_view("new")));
  EXPECT_EQ(read(dir_ / name), "new");
  {
    SpareFile spare(folder());
    ASSERT_TRUE(spare.fill(name, bytes("newer")));
    ASSERT_TRUE(spare.swap_into(name));
  }
  EXPECT_EQ(read(dir_ / name), "newer");
  ASSERT_TRUE(create_new_file(folder(), std::string(255, 'b'), bytes("b")));
  EXPECT_EQ(entries(), (std::vector<std::string>{std::string(255, 'b'), name}));
}

TEST_F(FileReplace, WritesStayInTheOpenedFolderWhateverTakesItsPath) {
  // The folder is opened, then moved away and a link to another folder put in its
  // place: the write still lands in the folder that was opened, and nothing,
  // temporary files included, appears in the other one.
  fs::create_directory(dir_ / "sub");
  fs::create_directory(dir_ / "outside");
  write(dir_ / "sub" / "a.png", "old");
  auto sub = OpenFolder::open(dir_ / "sub");
  ASSERT_TRUE(sub);
  fs::rename(dir_ / "sub", dir_ / "moved");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "sub");
  ASSERT_TRUE(replace_file(*sub, "a.png", bytes("new")));
  SpareFile spare(std::move(*sub));
  ASSERT_TRUE(spare.fill("b.png", bytes("b")));
  ASSERT_TRUE(spare.swap_into("b.png"));
  EXPECT_EQ(read(dir_ / "moved" / "a.png"), "new");
  EXPECT_EQ(read(dir_ / "moved" / "b.png"), "b");
  EXPECT_TRUE(fs::is_empty(dir_ / "outside"));
}

TEST_F(FileReplace, FoldersBeneathAnOpenFolderAreNeverReachedThroughALink) {
  fs::create_directories(dir_ / "a" / "b");
  fs::create_directory(dir_ / "outside");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "a" / "link");
  fs::create_directory_symlink(dir_ / "a" / "b", dir_ / "a" / "inner-link");
  write(dir_ / "a" / "file", "x");
  auto root = folder();
  const std::pair<const char*, int> cases[] = {
      {"a/b", 0},          {"a/./b/", 0}, {"a/link", ELOOP},     {"a/inner-link", ELOOP}, {"a/link/x", ELOOP},
      {"a/b/../b", EXDEV}, {"..", EXDEV}, {"a/missing", ENOENT}, {"a/file", ENOTDIR},     {"/tmp", EXDEV},
  };
  for (const auto& [relative, error] : cases) {
    auto opened = root.open_beneath(relative);
    EXPECT_EQ(opened ? 0 : opened.error().error.value(), error) << relative;
  }
  EXPECT_EQ(root.open_beneath("a/link/x").error().path, dir_ / "a" / "link");
  // Made where missing, never through a link.
  ASSERT_TRUE(root.open_beneath("a/new/deeper", true));
  EXPECT_TRUE(fs::is_directory(dir_ / "a" / "new" / "deeper"));
  EXPECT_EQ(root.open_beneath("a/link/new", true).error().error.value(), ELOOP);
  EXPECT_TRUE(fs::is_empty(dir_ / "outside"));
}

// Ends the calling process at once, as a crash or SIGKILL ends a writer half-way.
[[noreturn]] void die() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(1);
}

// Runs `f`, which ends with die(), in a child process; its process id, gone once
// this returns.
template <class F>
pid_t killed_writer(F&& f) {
  pid_t pid = ::fork();
  if (pid == 0) f();
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  return pid;
}

TEST_F(FileReplace, WhatAKilledWriterLeftIsRemovedAndNothingElse) {
  write(target_, "original");
  write(dir_ / "b.png", "old b");
  // Killed with a replacement staged, and with a spare that holds a replaced
  // file's old content: at most hidden temporaries of the dead writer are left.
  const pid_t staging = killed_writer([&] {
    auto staged = stage_replacement(folder(), "target.bin", bytes("new"));
    die();
  });
  const pid_t swapping = killed_writer([&] {
    SpareFile spare(folder());
    if (spare.fill("b.png", bytes("new b")) && spare.swap_into("b.png")) (void)spare.fill("target.bin", bytes("x"));
    die();
  });
  EXPECT_EQ(read(target_), "original");
  EXPECT_EQ(read(dir_ / "b.png"), "new b");
  const std::string dead = ".qv-" + std::to_string(swapping) + "-";
  bool spare_left = false;
  for (const auto& name : entries()) spare_left |= name.starts_with(dead);
  EXPECT_TRUE(spare_left) << "a spare is named while its writer works";

  // Names that only look like a dead writer's, and live writers' temporaries.
  const std::string pid = std::to_string(staging);
  const std::string kept[] = {".qv-" + pid + "-abc",
                              ".qv-" + pid + "-ABCDEFGHIJKL",
                              ".qv-0" + pid + "-abcdefghijkl",
                              ".qv-" + pid + "-abcdefghijklm",
                              "qv-" + pid + "-abcdefghijkl",
                              ".qv-abcdefghijkl",
                              ".qv-1-abcdefghijkl",
                              ".qv-" + std::to_string(::getpid()) + "-abcdefghijkl",
                              ".qv-" + pid + "-folder000000",
                              ".qv-" + pid + "-link00000000"};
  for (const auto& name : kept)
    if (name.find("folder") != std::string::npos)
      fs::create_directory(dir_ / name);
    else if (name.find("link") != std::string::npos)
      fs::create_symlink(target_, dir_ / name);
    else
      write(dir_ / name, "user data");
  auto removed = remove_dead_writers_temporaries(folder());
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_GE(*removed, 1u);
  std::vector<std::string> expected(std::begin(kept), std::end(kept));
  expected.insert(expected.end(), {"b.png", "target.bin"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(), expected);
  EXPECT_EQ(read(target_), "original");
}

// What another program may do to a file between the moment it was read and the
// moment its replacement is put in place: each leaves the file as that program left
// it, whichever writer of this program comes after (a staged replacement, the spare
// of a batch, a deletion), and the writer fails with changed_since_read.
TEST_F(FileReplace, AFileChangedSinceItWasReadIsLeftAsTheOtherProgramLeftIt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;  // what the other program does to the target
    const char* left;                             // the target's content afterwards, or null: gone
  };
  const Case cases[] = {
      {"saved over through a rename",
       [](const fs::path& p) {
         write(p.string() + ".new", "newer");
         fs::rename(p.string() + ".new", p);
       },
       "newer"},
      {"written in place", [](const fs::path& p) { write(p, "newer, in place"); }, "newer, in place"},
      {"renamed away", [](const fs::path& p) { fs::rename(p, p.string() + ".moved"); }, nullptr},
      {"another file renamed in",
       [](const fs::path& p) {
         write(p.string() + ".b", "file b");
         fs::rename(p.string() + ".b", p);
       },
       "file b"},
      {"deleted", [](const fs::path& p) { fs::remove(p); }, nullptr},
  };
  enum class Writer { Staged, Spare, Removal };
  for (const Writer writer : {Writer::Staged, Writer::Spare, Writer::Removal}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " before writer " + std::to_string(int(writer)));
      fs::remove_all(dir_);
      fs::create_directories(dir_);
      write(target_, "original");
      struct stat info{};
      ASSERT_EQ(::lstat(target_.c_str(), &info), 0);
      const FileIdentity read = FileIdentity::of(info);
      c.change(target_);

      std::expected<void, std::error_code> done;
      SpareFile spare(folder());
      switch (writer) {
        case Writer::Staged: done = replace_file(folder(), "target.bin", bytes("ours"), read); break;
        case Writer::Spare:
          ASSERT_TRUE(spare.fill("target.bin", bytes("ours")));
          done = spare.swap_into("target.bin", read);
          break;
        case Writer::Removal: done = remove_if_unchanged(folder(), "target.bin", read); break;
      }
      ASSERT_FALSE(done);
      if (writer == Writer::Removal && !c.left)
        EXPECT_EQ(done.error().value(), ENOENT);  // nothing there to delete
      else
        EXPECT_EQ(done.error(), changed_since_read());
      if (c.left)
        EXPECT_EQ(read_text_of(target_), c.left);
      else
        EXPECT_FALSE(fs::exists(target_)) << "nothing is made where the file went";
      if (fs::exists(target_.string() + ".moved")) {
        EXPECT_EQ(read_text_of(target_.string() + ".moved"), "original");
      }
      EXPECT_EQ(changed_since_read().message(), "changed during the run; left as it is");
      std::vector<std::string> left = names_but_temporaries();
      EXPECT_EQ(left, entries()) << "no temporary file stays";
    }
  }
  // Unchanged, each writer does its work.
  for (const Writer writer : {Writer::Staged, Writer::Spare, Writer::Removal}) {
    write(target_, "original");
    struct stat info{};
    ASSERT_EQ(::lstat(target_.c_str(), &info), 0);
    SpareFile spare(folder());
    std::expected<void, std::error_code> done;
    if (writer == Writer::Staged) done = replace_file(folder(), "target.bin", bytes("ours"), FileIdentity::of(info));
    if (writer == Writer::Spare) {
      ASSERT_TRUE(spare.fill("target.bin", bytes("ours")));
      done = spare.swap_into("target.bin", FileIdentity::of(info));
    }
    if (writer == Writer::Removal) done = remove_if_unchanged(folder(), "target.bin", FileIdentity::of(info));
    ASSERT_TRUE(done) << done.error().message();
    if (writer == Writer::Removal)
      EXPECT_FALSE(fs::exists(target_));
    else
      EXPECT_EQ(read(target_), "ours");
  }
}

TEST_F(FileReplace, AnIdentityReadsBackFromItsText) {
  const FileIdentity identity{2049, 1234567, 42, -5};
  EXPECT_EQ(identity_text(identity), "2049:1234567:42:-5");
  EXPECT_EQ(parse_identity(identity_text(identity)), identity);
  for (const char* bad : {"", "1:2:3", "1:2:3:4:5", "1:2:x:4", "1::3:4", "-1:2:3:4", "1:2:3:4 "}) {
    EXPECT_EQ(parse_identity(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace quarvel
