// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "base/file_read.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "workspace/file_hash.h"
#include "workspace/state_document.h"
#include "workspace/workspace_state.h"
#include "../temp_dir.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

// Each test gets its own command table, shared AppState and temporary folder; the workspace path
// is `dir_/ws`, which SetUp does not create, so a test that needs the folder either writes a file
// into it (`write` makes parent folders) or runs init first, and the tests that load before init
// rely on it being absent.
class WorkspaceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_workspace_commands(table_);
    ws_ = (dir_ / "ws").string();
  }

  // Starts one request; its answer (JSON text, or "error: " and the error text) arrives later.
  std::future<std::string> start(const std::string& name, nlohmann::json args) {
    // The promise sits behind a shared pointer so the respond callback can keep it alive and
    // fulfil it after `start` has returned, possibly while other requests are still pending.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    CommandRequest request;
    request.name = name;
    request.args = std::move(args);
    request.respond = [promise](Answer a) {
      // A failed answer carries its message as a JSON string, so it is parsed and unwrapped to
      // plain text; every error then reads as "error: " followed by the message, which is the form
      // all expectations below compare against.
      promise->set_value(a.ok ? a.json : "error: " + nlohmann::json::parse(a.json).get<std::string>());
    };
    // A new Dispatcher is built for each request over the same `state_` and `table_`, so anything
    // the commands share between requests, such as whatever serialises overlapping writes to one
    // document, must live in those two members.
    EXPECT_TRUE(Dispatcher(state_, table_).invoke_handler(std::move(request)));
    return future;
  }
  // Blocks until the answer arrives, so calls made through `call` never overlap; only `start` lets
  // several requests run at once.
  std::string call(const std::string& name, nlohmann::json args) { return start(name, std::move(args)).get(); }

  // With an empty `relative` the key is left out entirely, which is how the missing-`relativePath`
  // refusal is provoked below.
  nlohmann::json at(std::string relative = "") {
    nlohmann::json args{{"workspacePath", ws_}};
    if (!relative.empty()) args["relativePath"] = relative;
    return args;
  }
  void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Reads state.json straight from disk, bypassing the commands, so tests check what was actually
  // saved; on a parse failure it records a test failure and returns a default state so the caller
  // can still run its remaining checks.
  WorkspaceState on_disk() {
    auto state = parse_workspace_state(read(fs::path(ws_) / ".quarvel" / "state.json"));
    EXPECT_TRUE(state) << state.error().message;
    return state ? *state : WorkspaceState{};
  }
  // The parent is "v1", the id that the original version of a new source gets (see
  // AddVersionCreatesTheSource...).
  static nlohmann::json version(std::string id) {
    return {{"id", std::move(id)},
            {"version_type", "post_processed"},
            {"parent", "v1"},
            {"created", "2026-01-01T00:00:00Z"}};
  }

  CommandTable table_;
  AppState state_;
  testing::TempDir temp_;
  // Must stay declared after `temp_`: members are initialised in declaration order, and
  // `temp_.path()` would otherwise be read before `temp_` exists.
  fs::path dir_ = temp_.path();
  std::string ws_;
};

// The answer is the default document with the workspace path filled in, and the missing workspace
// folder is not created.
TEST_F(WorkspaceCommandsTest, LoadBeforeInitAnswersTheDefaultAndCreatesNothing) {
  EXPECT_EQ(
      call("load_workspace_command", at()),
      R"({"version":1,"workspace":")" + ws_ +
          R"(","sources":{},"globalSettings":{"merge_threshold":3.0,"outline_color":[17,6,2,255],"outline_thickness":1},)"
          R"("exportSettings":{"destination":null,"naming":"same"}})");
  EXPECT_FALSE(fs::exists(ws_));
}

TEST_F(WorkspaceCommandsTest, InitCreatesTheFoldersAndSaveLoadRoundTrips) {
  EXPECT_EQ(call("init_workspace_command", at()), "null");
  for (const char* sub : {".quarvel/cache", ".quarvel/thumbnails"})
    EXPECT_TRUE(fs::is_directory(fs::path(ws_) / sub)) << sub;
  // What init saved and what load answers must be the same state, compared after parsing both.
  EXPECT_EQ(on_disk(), *workspace_state_from_json(nlohmann::json::parse(call("load_workspace_command", at()))));

  // The sent document uses the array form for globalSettings and exportSettings and a workspace
  // name unlike the path; load answers the object form, with [0.85,[1,2,3,4],2] mapped to
  // merge_threshold, outline_color and outline_thickness in that order, keeps "elsewhere" as sent,
  // and adds a revision field that was not sent.
  const auto sent = nlohmann::json::parse(
      R"({"version":2,"workspace":"elsewhere","sources":{"b.png":{"hash":"h","detected_type":"native_pixel_art","detected_scale":4,)"
      R"("versions":[],"current_version":"v3"}},"globalSettings":[0.85,[1,2,3,4],2],"exportSettings":["/out",{"suffix":"_x"}]})");
  auto args = at();
  args["state"] = sent;
  EXPECT_EQ(call("save_workspace_command", args), "null");
  const std::string loaded = call("load_workspace_command", at());
  EXPECT_EQ(
      loaded,
      R"({"version":2,"workspace":"elsewhere","sources":{"b.png":{"hash":"h","detected_type":"native_pixel_art",)"
      R"("detected_scale":4,"versions":[],"current_version":"v3"}},"globalSettings":{"merge_threshold":0.85,)"
      R"("outline_color":[1,2,3,4],"outline_thickness":2},"exportSettings":{"destination":"/out","naming":{"suffix":"_x"}},)"
      R"("revision":2})");
}

// A document past its limits is refused before it is read (a sparse file of more
// than the file limit is never read), or once read when it holds more than the
// content limit; a whole document saved over a refused one makes the workspace
// usable again.
TEST_F(WorkspaceCommandsTest, AStateDocumentPastItsLimitsIsRefusedAndASaveReplacesIt) {
  // Writing a.png also creates the workspace folder that init then uses.
  write(fs::path(ws_) / "a.png", "abc");
  ASSERT_EQ(call("init_workspace_command", at()), "null");
  const auto file = fs::path(ws_) / ".quarvel" / "state.json";
  const std::string way_out =
      ", the most it may hold; move it out of the .quarvel folder to start the workspace's document afresh, or save "
      "a smaller one over it";
  // The document's size is set by the hash length: with kStateContentLimit characters of hash the
  // text exceeds the content limit by the rest of the document, while `with_hash(4)` yields a
  // small valid one.
  auto with_hash = [&](std::size_t length) {
    return R"({"version":1,"workspace":"w","sources":{"a.png":{"hash":")" + std::string(length, 'f') +
           R"(","detected_type":"unknown","versions":[],"current_version":"v1"}},"globalSettings":[3,[1,2,3,4],1],)"
           R"("exportSettings":[null]})";
  };
  const struct {
    const char* name;
    std::function<void()> make;
    std::string refusal;
  } cases[] = {
      {"a file past the file limit", [&] { fs::resize_file(file, kStateFileLimit + 1); },
       "The state document " + file.string() + " is more than 128 MiB" + way_out},
      {"a document holding more than the content limit", [&] { write(file, with_hash(kStateContentLimit)); },
       "The state document " + file.string() + " holds more than 32 MiB" + way_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    const auto size = fs::file_size(file);
    // The same arguments serve all three commands; each must load the document and stop with the
    // same refusal.
    for (const char* name : {"load_workspace_command", "add_version_command", "init_workspace_command"}) {
      auto args = at("a.png");
      args["version"] = version("v2");
      EXPECT_EQ(call(name, args), "error: IO error: " + c.refusal) << name;
    }
    // An unchanged size shows that no refused command wrote to the document.
    EXPECT_EQ(fs::file_size(file), size);
    auto save = at();
    save["state"] = nlohmann::json::parse(with_hash(4));
    ASSERT_EQ(call("save_workspace_command", save), "null");
    auto add = at("a.png");
    add["version"] = version("v2");
    EXPECT_EQ(call("add_version_command", add), "null");
    // The saved document lists no versions for a.png, so the one add leaves exactly 1.
    EXPECT_EQ(on_disk().sources.at("a.png").versions.size(), 1u);
  }
}

TEST_F(WorkspaceCommandsTest, UnusableStateFileFailsEveryCommandThatLoadsIt) {
  write(fs::path(ws_) / "a.png", "abc");
  // A folder at the document's path exists but cannot be read as a file, so each command fails
  // with the operating system's own error text.
  fs::create_directories(fs::path(ws_) / ".quarvel" / "state.json");  // exists, cannot be read
  for (const char* name : {"init_workspace_command", "load_workspace_command", "get_source_state_command",
                           "add_version_command", "backup_original_command"}) {
    auto args = at("a.png");
    args["version"] = version("v2");
    EXPECT_EQ(call(name, args), "error: IO error: " + ws_ + "/.quarvel/state.json: Is a directory (os error 21)")
        << name;
  }
  fs::remove(fs::path(ws_) / ".quarvel" / "state.json");
  write(fs::path(ws_) / ".quarvel" / "state.json", "{}");
  // "{}" is valid JSON but not a document, and init refuses it before making its folders, so no
  // cache folder appears.
  EXPECT_EQ(call("init_workspace_command", at()), "error: JSON error: missing field `version` at line 1 column 2");
  EXPECT_FALSE(fs::exists(fs::path(ws_) / ".quarvel" / "cache"));
}

TEST_F(WorkspaceCommandsTest, AddVersionCreatesTheSourceAndAppendsExactlyWhatWasSent) {
  write(fs::path(ws_) / "a.png", "abc");
  auto args = at("a.png");
  args["version"] = version("v2");
  args["version"]["unknown"] = 1;
  // No init ran: the first add creates the document and the source, recording the original first;
  // the unknown field in the version does not make the command fail.
  EXPECT_EQ(call("add_version_command", args), "null");
  // Sending the same version again is not deduplicated: the source ends with the original plus two
  // "v2" entries, 3 in all, and current_version stays "v1" because adding does not select the new
  // version.
  EXPECT_EQ(call("add_version_command", args), "null");

  const WorkspaceState disk = on_disk();
  const SourceState& source = disk.sources.at("a.png");
  EXPECT_EQ(source.hash, *hash_file(fs::path(ws_) / "a.png"));
  EXPECT_EQ(source.current_version, "v1");
  ASSERT_EQ(source.versions.size(), 3u);
  EXPECT_EQ(source.versions[0].version_type, VersionType::Original);
  for (int i : {1, 2}) {
    EXPECT_EQ(source.versions[i].id, "v2");
    EXPECT_EQ(source.versions[i].parent, "v1");
    EXPECT_EQ(source.versions[i].created, "2026-01-01T00:00:00Z");
  }
}

TEST_F(WorkspaceCommandsTest, OverlappingAddVersionsKeepEveryVersion) {
  write(fs::path(ws_) / "a.png", "abc");
  ASSERT_EQ(call("init_workspace_command", at()), "null");
  constexpr int kCalls = 16;
  std::vector<std::future<std::string>> answers;
  // All 16 requests are started before any answer is awaited, so they may run at the same time; 17
  // versions with 17 distinct ids show that no add was lost to another's read-modify-write.
  for (int i = 0; i < kCalls; ++i) {
    auto args = at("a.png");
    args["version"] = version("p" + std::to_string(i));
    answers.push_back(start("add_version_command", args));
  }
  for (auto& answer : answers) EXPECT_EQ(answer.get(), "null");

  const WorkspaceState disk = on_disk();
  const auto& versions = disk.sources.at("a.png").versions;
  ASSERT_EQ(versions.size(), 1u + kCalls);
  std::set<std::string> ids;
  for (const auto& v : versions) ids.insert(v.id);
  EXPECT_EQ(ids.size(), 1u + kCalls);
}

TEST_F(WorkspaceCommandsTest, RejectedArgumentsLeaveTheDocumentAlone) {
  write(fs::path(ws_) / "a.png", "abc");
  ASSERT_EQ(call("init_workspace_command", at()), "null");
  // Byte copy of the document, compared after every refusal to prove none of them wrote.
  const std::string before = read(fs::path(ws_) / ".quarvel" / "state.json");

  auto no_created = at("a.png");
  no_created["version"] = {{"id", "v2"}, {"version_type", "original"}};
  auto bad_type = at("a.png");
  bad_type["version"] = version("v2");
  bad_type["version"]["version_type"] = "copied";
  auto long_type = at("a.png");
  long_type["version"] = version("v2");
  // 1 << 20 is 1,048,576 characters; the refusal quotes only the first 64 and an ellipsis.
  long_type["version"]["version_type"] = std::string(1 << 20, 'x');
  auto long_array = at();
  // Seven elements, more than the array form of a state accepts.
  long_array["state"] = nlohmann::json::parse(R"([1,"w",{},[3,[1,2,3,4],1],{},null,"extra"])");
  auto huge_threshold = at();
  // 1e39 lies beyond the largest finite float (about 3.4e38), so merge_threshold cannot hold it.
  huge_threshold["state"] = nlohmann::json::parse(R"([1,"w",{},[1e39,[1,2,3,4],1],{}])");

  struct Case {
    const char* command;
    nlohmann::json args;
    std::string cause;
  };
  const Case cases[] = {
      {"add_version_command", no_created, "`version` for command `add_version_command`: missing field `created`"},
      {"add_version_command", bad_type,
       "`version` for command `add_version_command`: unknown variant `copied`, expected one of `original`, "
       "`downscaled`, `post_processed`"},
      // A megabyte of a name is quoted by its first 64 characters.
      {"add_version_command", long_type,
       "`version` for command `add_version_command`: unknown variant `" + std::string(64, 'x') +
           "…`, expected one of `original`, `downscaled`, `post_processed`"},
      {"add_version_command", at(),
       "`relativePath` for command `add_version_command`: command add_version_command missing required key "
       "relativePath"},
      {"save_workspace_command", long_array,
       "`state` for command `save_workspace_command`: invalid length 7, expected fewer elements in array"},
      {"save_workspace_command", huge_threshold,
       "`state` for command `save_workspace_command`: invalid value: number beyond the f32 range, expected a finite "
       "f32 for `merge_threshold`"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.command, c.args), "error: invalid args " + c.cause);
  EXPECT_EQ(read(fs::path(ws_) / ".quarvel" / "state.json"), before);
}

TEST_F(WorkspaceCommandsTest, GetSourceStateNeverSaves) {
  write(fs::path(ws_) / "a.png", "abc");
  ASSERT_EQ(call("init_workspace_command", at()), "null");
  const std::string before = read(fs::path(ws_) / ".quarvel" / "state.json");

  // a.png was never added, yet the command answers a full state: the file's hash, one original
  // version and current_version "v1".
  const auto first = nlohmann::json::parse(call("get_source_state_command", at("a.png")));
  const auto second = nlohmann::json::parse(call("get_source_state_command", at("a.png")));
  EXPECT_EQ(first["hash"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(first["versions"].size(), 1u);
  EXPECT_EQ(first["current_version"], "v1");
  // Different creation times show the state is built afresh on each call rather than stored, and
  // the byte comparison after shows nothing was saved.
  EXPECT_NE(first["versions"][0]["created"], second["versions"][0]["created"]);
  EXPECT_EQ(read(fs::path(ws_) / ".quarvel" / "state.json"), before);
}

TEST_F(WorkspaceCommandsTest, MissingSourceFileIsIoForEveryCommandThatReadsIt) {
  ASSERT_EQ(call("init_workspace_command", at()), "null");
  for (const char* name : {"get_source_state_command", "add_version_command", "backup_original_command"}) {
    auto args = at("gone.png");
    args["version"] = version("v2");
    EXPECT_EQ(call(name, args), "error: IO error: " + ws_ + "/gone.png: No such file or directory (os error 2)")
        << name;
  }
  // A failed command records no source and copies nothing into the cache.
  EXPECT_TRUE(on_disk().sources.empty());
  EXPECT_TRUE(fs::is_empty(fs::path(ws_) / ".quarvel" / "cache"));
}

TEST_F(WorkspaceCommandsTest, CommandsThatNeedAWorkspaceMakeNothingWhereThereIsNone) {
  write(dir_ / "file", "not a folder");
  fs::create_directories(dir_ / "plain");  // a folder, but no workspace yet
  const std::string missing = "No such file or directory (os error 2)", not_folder = "Not a directory (os error 20)";
  struct Case {
    fs::path workspace;
    fs::path left;  // what stays missing
    std::string source_error, folder_error;
  };
  // In order: a missing workspace, one below a missing folder, one below a regular file, and a
  // plain folder with no .quarvel; `left` is what must still not exist afterwards, for instance
  // "gone" itself in the second case.
  const Case cases[] = {
      {dir_ / "gone", dir_ / "gone", missing, missing},
      {dir_ / "gone" / "deeper", dir_ / "gone", missing, missing},
      {dir_ / "file" / "ws", dir_ / "file" / "ws", not_folder, not_folder},
      {dir_ / "plain", dir_ / "plain" / ".quarvel", missing, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workspace);
    const std::string ws = c.workspace.string();
    nlohmann::json args{{"workspacePath", ws}, {"relativePath", "a.png"}, {"version", version("v2")}};
    EXPECT_EQ(call("get_source_state_command", args), "error: IO error: " + ws + "/a.png: " + c.source_error);
    EXPECT_EQ(call("add_version_command", args), "error: IO error: " + ws + "/a.png: " + c.source_error);
    EXPECT_EQ(call("backup_original_command", args),
              "error: IO error: " + (c.folder_error.empty() ? ws + "/a.png: " + missing : ws + ": " + c.folder_error));
    // Load still answers, with no sources, and like the other commands creates nothing.
    EXPECT_EQ(nlohmann::json::parse(call("load_workspace_command", args))["sources"], nlohmann::json::object());
    EXPECT_FALSE(fs::exists(c.left));
  }
  EXPECT_TRUE(fs::is_regular_file(dir_ / "file"));
}

TEST_F(WorkspaceCommandsTest, BackupCopiesOncePerContent) {
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg bytes";
  write(fs::path(ws_) / "photo.jpg", jpeg);
  // Backup does not create .quarvel, so before init it fails on that folder's absence.
  EXPECT_EQ(call("backup_original_command", at("photo.jpg")),
            "error: IO error: " + ws_ + "/.quarvel: No such file or directory (os error 2)")
      << "the cache folder is made by init";

  ASSERT_EQ(call("init_workspace_command", at()), "null");
  const std::string name = backup_name(*hash_file(fs::path(ws_) / "photo.jpg"));
  const fs::path backup = fs::path(ws_) / ".quarvel" / "cache" / name;
  // The answer is the backup's file name as a JSON string, and the copy holds the original bytes
  // unchanged.
  EXPECT_EQ(call("backup_original_command", at("photo.jpg")), "\"" + name + "\"");
  EXPECT_EQ(read(backup), jpeg);

  // A backup is never replaced: under the name stand other bytes (another file
  // whose hash begins alike, or damage), so this original cannot be backed up.
  EXPECT_EQ(call("backup_original_command", at("photo.jpg")), "\"" + name + "\"");
  write(backup, "kept");
  // The refusal names both the occupied backup and the source, and neither is altered.
  EXPECT_EQ(call("backup_original_command", at("photo.jpg")), "error: IO error: The backup " + backup.string() +
                                                                  " already exists with other content; " + ws_ +
                                                                  "/photo.jpg is left untouched");
  EXPECT_EQ(read(backup), "kept");

  write(fs::path(ws_) / "photo.jpg", "changed");
  const std::string second = backup_name(*hash_file(fs::path(ws_) / "photo.jpg"));
  EXPECT_EQ(call("backup_original_command", at("photo.jpg")), "\"" + second + "\"");
  EXPECT_EQ(read(fs::path(ws_) / ".quarvel" / "cache" / second), "changed");
  // The second content gets its own backup beside the first, so the cache holds exactly these 2
  // files.
  EXPECT_EQ(std::distance(fs::directory_iterator(backup.parent_path()), fs::directory_iterator()), 2);
  EXPECT_TRUE(on_disk().sources.empty()) << "backups are not recorded in the document";
}

TEST_F(WorkspaceCommandsTest, AStateDocumentAtItsLimitIsNeverWrittenPastIt) {
  // A document a few bytes under the limit its reader accepts: one more version
  // would take it over, so the command fails, naming the document and the limit,
  // and the document stays as it was (the command read it, so it stays readable).
  write(fs::path(ws_) / "a.png", "abc");
  std::string text = workspace_state_to_pretty_json(default_workspace_state(""));
  const std::string empty_workspace = "\"workspace\": \"\"";
  ASSERT_NE(text.find(empty_workspace), std::string::npos);
  // The insertion point is the closing quote of the empty workspace value, so the 'w's land inside
  // that string; inserting kStateContentLimit - N - 10 of them into an N-byte text leaves the
  // document exactly 10 bytes under the limit.
  text.insert(text.find(empty_workspace) + empty_workspace.size() - 1, kStateContentLimit - text.size() - 10, 'w');
  const fs::path file = fs::path(ws_) / ".quarvel" / "state.json";
  write(file, text);
  // Releases the roughly 32 MiB buffer before the command reads its own copy.
  text = {};
  struct stat before{}, after{};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  auto args = at("a.png");
  args["version"] = version("v2");
  EXPECT_EQ(call("add_version_command", args), "error: IO error: The state document " + file.string() +
                                                   " would hold more than 32 MiB, the most it may hold; it is left as "
                                                   "it was");
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // The same inode shows the document was not replaced by another file, and the same size shows it
  // was not rewritten.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_size, before.st_size);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) names.insert(entry.path().filename().string());
  // Besides the document only its lock file remains, so a write attempt that was abandoned left no
  // temporary file behind.
  EXPECT_EQ(names, (std::set<std::string>{"state.json", "state.lock"})) << "no temporary file is left";
}

}  // namespace
}  // namespace quarvel
