// SPDX-License-Identifier: GPL-3.0-or-later
// The file-system plugin confined to what the user chose: paths resolved before the
// check, the runtime grants, and the program's own files.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/plugins/fs_plugin.h"
#include "shell/plugins/path_grants.h"
#include "../../temp_dir.h"

namespace quarvel::shell {
namespace {

namespace fsys = std::filesystem;
using nlohmann::json;

std::string contents(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ResolvePath, ResolvesLinksAndRefusesWhatCannotBeCheckedByItsText) {
  testing::TempDir temp;
  const std::string root = fsys::canonical(temp.path()).string();
  fsys::create_directories(root + "/real/sub");
  fsys::create_directory_symlink(root + "/real", root + "/link");
  fsys::create_symlink(root + "/nowhere/x", root + "/dangling");
  struct Case {
    std::string path;
    std::optional<std::string> resolved;
  };
  const Case cases[] = {
      {root + "/link/sub", root + "/real/sub"},
      {root + "//real/./sub/", root + "/real/sub"},
      {root + "/link/new/file.png", root + "/real/new/file.png"},  // missing names kept below the real folder
      {"/", "/"},
      {root + "/real/sub/..", std::nullopt},
      {root + "/link/../real", std::nullopt},
      {root + "/dangling", std::nullopt},
      {root + "/dangling/below", std::nullopt},
      {"real/sub", std::nullopt},
      {"", std::nullopt},
      {root + std::string("/real\0/../x", 11), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_path(c.path), c.resolved) << c.path;
}

// A folder tree where the user chose some of it; the program's own file sits in it too.
class Confined : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"b/sub", "bc", "outside", "out", "work", "data", "prog"})
      fsys::create_directories(root / folder);
    testing::write_text(root / "b/sub/in.png", "inside");
    testing::write_text(root / "bc/x.png", "sibling");
    testing::write_text(root / "outside/secret.txt", "secret");
    testing::write_text(root / "data/quarvel.db", "db");
    testing::write_text(root / "prog/quarvel", "program");
    testing::write_text(root / "work/doc.txt", "old");
    fsys::create_symlink(root / "outside/secret.txt", root / "b/link.png");
    fsys::create_directory_symlink(root / "outside", root / "b/linkdir");
    fsys::create_symlink(root / "outside/new.txt", root / "work/dangling.txt");
    fsys::create_hard_link(root / "prog/quarvel", root / "work/program-link");
    fsys::create_hard_link(root / "work/doc.txt", root / "work/doc-link.txt");

    grants.grant(str("b"), PathGrants::Reach::AndBelow, kReadAccess);              // Open Folder
    grants.grant(str("out/saved.png"), PathGrants::Reach::Exactly, kWriteAccess);  // Save As
    grants.grant(str("work"), PathGrants::Reach::AndBelow, kReadAccess | kWriteAccess);
    grants.grant(str("prog"), PathGrants::Reach::AndBelow, kReadAccess | kWriteAccess);
    grants.grant(str("data"), PathGrants::Reach::AndBelow, kReadAccess | kWriteAccess);
    reach = FsReach{&grants, ProgramFiles(str("prog/quarvel"))};
  }

  std::string str(const std::string& name) const { return (root / name).string(); }
  Answer call(const std::string& op, const std::string& path, json extra = json::object()) {
    extra["path"] = path;
    return *run_fs_operation(op, extra, ScopeRecord{}, reach);
  }
  static Answer forbidden(const std::string& path) { return Answer{false, json("forbidden path: " + path).dump()}; }

  testing::TempDir temp_;
  fsys::path root = fsys::canonical(temp_.path());
  PathGrants grants;
  FsReach reach;
};

TEST_F(Confined, ReadsOnlyInsideWhatWasChosen) {
  struct Case {
    std::string op, path;
    bool allowed;
  };
  const Case cases[] = {
      {"read_file", str("b/sub/in.png"), true},
      {"read_dir", str("b"), true},
      {"read_dir", str("b/sub/"), true},
      {"stat", str("b/new.png"), true},  // not there yet: allowed, and answered as missing
      {"read_file", str("data/quarvel.db"), true},
      {"read_file", str("b/../outside/secret.txt"), false},
      {"read_file", str("b/link.png"), false},  // a link inside pointing out
      {"read_dir", str("b/linkdir"), false},
      {"read_file", str("b/linkdir/secret.txt"), false},
      {"read_file", str("bc/x.png"), false},  // the sibling whose name begins like the chosen one
      {"read_dir", root.string(), false},
      {"read_file", str("outside/secret.txt"), false},
      {"read_file", str("out/saved.png"), false},  // granted for writing only
      {"read_file", "/etc/passwd", false},
      {"stat", "b/sub/in.png", false},
  };
  for (const Case& c : cases) {
    Answer answer = call(c.op, c.path);
    if (c.allowed)
      EXPECT_NE(answer, forbidden(c.path)) << c.op << " " << c.path;
    else
      EXPECT_EQ(answer, forbidden(c.path)) << c.op << " " << c.path;
  }
  EXPECT_EQ(call("read_file", str("b/sub/in.png")), ok_bytes_answer({'i', 'n', 's', 'i', 'd', 'e'}));
  Answer missing = call("stat", str("b/new.png"));
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.json.find("No such file or directory"), std::string::npos) << missing.json;
}

TEST_F(Confined, WritesOnlyWhereWritingWasGrantedAndNeverTheProgram) {
  struct Case {
    std::string path;
    bool allowed;
  };
  const Case cases[] = {
      {str("out/saved.png"), true},  // the path chosen in a save dialog
      {str("work/new.txt"), true},   // not yet there, under a folder granted for writing
      {str("data/settings.json"), true}, {str("out/other.png"), false},  // beside the saved path
      {str("b/sub/in.png"), false},                                      // chosen for reading only
      {str("b/written.png"), false},     {str("work/../outside/x.txt"), false},
      {str("work/dangling.txt"), false},                                  // would create outside/new.txt
      {str("prog/quarvel"), false},      {str("prog/plugin.so"), false},  // anything in the program's folder
      {str("work/program-link"), false},                                  // the program's file under another name
      {"/tmp/../etc/x", false},
  };
  for (const Case& c : cases) {
    Answer answer = call("write_file", c.path, {{"data", "written"}});
    if (c.allowed) {
      EXPECT_EQ(answer, ok_answer(null_json())) << c.path;
      EXPECT_EQ(contents(c.path), "written") << c.path;
    } else {
      EXPECT_EQ(answer, forbidden(c.path)) << c.path;
    }
  }
  EXPECT_FALSE(fsys::exists(root / "outside/new.txt"));
  EXPECT_FALSE(fsys::exists(root / "outside/x.txt"));
  EXPECT_EQ(contents(root / "prog/quarvel"), "program");
  EXPECT_EQ(contents(root / "b/sub/in.png"), "inside");
  EXPECT_FALSE(fsys::exists(root / "prog/plugin.so"));
}

TEST_F(Confined, WriteFileReplacesThroughATemporaryFile) {
  // A new file takes the old one's name: another link to the old file keeps the old
  // content, which an overwrite in place would have changed.
  EXPECT_EQ(call("write_file", str("work/doc.txt"), {{"data", json::array({'n', 'e', 'w'})}}), ok_answer(null_json()));
  EXPECT_EQ(contents(root / "work/doc.txt"), "new");
  EXPECT_EQ(contents(root / "work/doc-link.txt"), "old");
  EXPECT_EQ(call("write_file", str("work/doc.txt"), {{"data", "+more"}, {"options", {{"append", true}}}}),
            ok_answer(null_json()));
  EXPECT_EQ(contents(root / "work/doc.txt"), "new+more");
  // Nothing is left beside it.
  std::size_t files = 0;
  for (const auto& entry : fsys::directory_iterator(root / "work"))
    files += entry.path().filename().string().starts_with(".qv-");
  EXPECT_EQ(files, 0u);
}

TEST_F(Confined, AFolderSwappedForALinkBetweenCheckAndOpenLeadsNowhere) {
  // "swap" is a real folder of the chosen one when a path is checked, and may be a
  // link out by the time it is opened: what was opened is checked again.
  fsys::create_directory(root / "b/swap");
  testing::write_text(root / "b/swap/secret.txt", "inside");
  fsys::create_directory(root / "work/swap");
  testing::write_text(root / "outside/secret.txt", "outside");
  testing::write_text(root / "outside/only-outside.txt", "");
  fsys::create_directory_symlink(root / "outside", root / "b/alt");
  fsys::create_directory_symlink(root / "outside", root / "work/alt");
  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    const std::string a = str("b/swap"), b = str("b/alt"), c = str("work/swap"), d = str("work/alt");
    while (!stop) {
      ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
      ::renameat2(AT_FDCWD, c.c_str(), AT_FDCWD, d.c_str(), RENAME_EXCHANGE);
    }
  });
  const Answer outside_bytes = ok_bytes_answer({'o', 'u', 't', 's', 'i', 'd', 'e'});
  int leaks = 0;
  for (int i = 0; i < 3000; ++i) {
    leaks += call("read_file", str("b/swap/secret.txt")) == outside_bytes;
    Answer listing = call("read_dir", str("b/swap"));
    leaks += listing.ok && listing.json.find("only-outside") != std::string::npos;
    call("write_file", str("work/swap/x.txt"), {{"data", "x"}});
    leaks += fsys::exists(root / "outside/x.txt");
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(leaks, 0);
}

TEST(PathGrants, AFileGrantCoversThatFileAloneAndAFolderGrantEverythingBelow) {
  testing::TempDir temp;
  const std::string root = fsys::canonical(temp.path()).string();
  fsys::create_directories(root + "/a/b");
  PathGrants grants;
  EXPECT_TRUE(grants.grant(root + "/a/one.png", PathGrants::Reach::Exactly, kReadAccess));
  EXPECT_TRUE(grants.grant(root + "/a/b", PathGrants::Reach::AndBelow, kReadAccess));
  EXPECT_FALSE(grants.grant("relative", PathGrants::Reach::AndBelow, kReadAccess));
  EXPECT_TRUE(grants.allows(root + "/a/one.png", kReadAccess));
  EXPECT_FALSE(grants.allows(root + "/a/one.png", kWriteAccess));
  EXPECT_FALSE(grants.allows(root + "/a/two.png", kReadAccess));
  EXPECT_FALSE(grants.allows(root + "/a", kReadAccess));
  EXPECT_TRUE(grants.allows(root + "/a/b", kReadAccess));
  EXPECT_TRUE(grants.allows(root + "/a/b/c/d.png", kReadAccess));
  EXPECT_FALSE(grants.allows(root + "/a/bc", kReadAccess));
  // A second choice of the same folder adds to what the first granted.
  grants.grant(root + "/a/b", PathGrants::Reach::AndBelow, kWriteAccess);
  EXPECT_TRUE(grants.allows(root + "/a/b/x", kReadAccess | kWriteAccess));
}

// The commands' paths, held to the grants as the window gives them: Open Folder,
// Open Image or a drop (read, and the commands may rewrite), Save As (write), the
// data folder (everything).
TEST_F(Confined, TheCommandsReachWhatTheUserChoseAndNothingBeside) {
  fsys::create_directories(root / "one");
  testing::write_text(root / "one/chosen.png", "chosen");
  testing::write_text(root / "one/beside.png", "beside");
  fsys::create_symlink(root / "b/sub/in.png", root / "b/inner-link.png");
  PathGrants window;
  window.grant(str("b"), PathGrants::Reach::AndBelow, kReadAccess | kEditAccess);
  window.grant(str("one/chosen.png"), PathGrants::Reach::Exactly, kReadAccess | kEditAccess);
  window.grant(str("out/saved.png"), PathGrants::Reach::Exactly, kWriteAccess | kEditAccess);
  window.grant(str("data"), PathGrants::Reach::AndBelow, kReadAccess | kWriteAccess | kEditAccess);
  const GrantedPaths paths(window);
  using enum PathUse;
  struct Case {
    std::string path;
    PathUse use;
    bool allowed;
  };
  const Case cases[] = {
      {str("b/sub/in.png"), Read, true},
      {str("b/sub/in.png"), Write, true},  // the editor's Save over the chosen folder's image
      {str("b/new.png"), Write, true},
      {str("b/sub/in.png"), WriteBeside, true},  // a bulk run's PNG beside a JPEG
      {str("b"), Folder, true},
      {str("b/sub"), Folder, true},
      {str("b/new-folder"), Folder, true},
      {str("data/ws"), Folder, true},
      {str("one/chosen.png"), Read, true},
      {str("one/chosen.png"), Write, true},
      {str("one/chosen.png"), WriteBeside, false},  // its folder was not chosen
      {str("one/beside.png"), Read, false},
      {str("one"), Folder, false},
      {str("out/saved.png"), Write, true},  // Save As
      {str("out/saved.png"), Read, false},
      {str("out/other.png"), Write, false},
      {str("b/../outside/secret.txt"), Read, false},
      {str("b/link.png"), Read, false},  // a link inside pointing out
      {str("b/link.png"), Write, false},
      {str("b/linkdir/new.png"), Write, false},
      {str("b/linkdir"), Folder, false},
      {str("bc/x.png"), Read, false},
      {str("outside"), Folder, false},
      {root.string(), Folder, false},
      {"/etc/shadow", Read, false},
      {"b/sub/in.png", Read, false},
      {std::string("/etc/shadow\0x", 13), Read, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(paths.allows(c.path, c.use), c.allowed) << c.path << " " << static_cast<int>(c.use);

  // A workspace's file: inside the workspace once every link is followed.
  struct WorkspaceFile {
    std::string path, workspace;
    bool allowed;
  };
  const WorkspaceFile files[] = {
      {str("b/sub/in.png"), str("b"), true},
      {str("b/inner-link.png"), str("b"), true},
      {str("b/link.png"), str("b"), false},
      {str("b/sub/in.png"), str("b/sub/in.png"), false},  // the workspace itself
      {str("b/sub/in.png"), str("outside"), false},
      {str("outside/secret.txt"), str("outside"), false},  // a workspace that was never chosen
  };
  for (const WorkspaceFile& f : files)
    EXPECT_EQ(paths.allows_in_workspace(f.path, f.workspace), f.allowed) << f.path << " in " << f.workspace;
}

}  // namespace
}  // namespace quarvel::shell
