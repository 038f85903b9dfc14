// SPDX-License-Identifier: GPL-3.0-or-later
// Hostile paths and files handed to the commands: NUL bytes in path texts, files
// that are FIFOs, devices or folders, a workspace whose state folder is a symbolic
// link, and files their owner made read-only. Each must be refused with a clear
// answer, quickly, and change nothing on disk.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "base/json_write.h"
#include "engine/image/image_io.h"
#include "workspace/batch_manifest.h"
#include "workspace/file_hash.h"
#include "command_host.h"

namespace quarvel {
namespace {

using namespace batch_fixtures;
using nlohmann::json;
namespace fs = std::filesystem;

const json kProcessor = json::parse(R"({"alpha_low_cutoff": 10, "alpha_high_min": 200, "alpha_high_max": 255,
  "enable_color_simplify": true, "lab_merge_threshold": 3.0, "enable_outline": false, "outline_color": [0, 0, 0, 255],
  "edge_transparent_cutoff": 0, "outline_connectivity": "four", "outline_thickness": 1})");
const json kOutline = json::parse(R"({"color": [0, 0, 0, 255], "connectivity": "four", "thickness": 1,
  "edge_transparent_cutoff": 0})");
const json kPacker = json::parse(R"({"max_width": 64, "item_padding": 0, "row_padding": 0, "border_padding": 0,
  "background_color": [0, 0, 0, 0], "sort_order": "none", "export_metadata": true})");
const json kState = json::parse(R"({"version": 1, "workspace": "w", "sources": {},
  "globalSettings": {"merge_threshold": 3.0, "outline_color": [17, 6, 2, 255], "outline_thickness": 1},
  "exportSettings": {"destination": null, "naming": "same"}})");
const json kVersion =
    json::parse(R"({"id": "v2", "version_type": "post_processed", "created": "2026-01-01T00:00:00Z"})");

// A folder with an image and a text file beside a workspace that holds an image,
// its state document and an (empty) cache.
struct HostileFolder : ::testing::Test {
  TempDir dir;
  std::string image = dir.str("in.png");
  std::string notes = dir.str("notes.txt");
  std::string ws = dir.str("ws");
  std::string ws_image = dir.str("ws/a.png");
  testing::CommandHost host;

  void SetUp() override {
    ASSERT_TRUE(save_image(upscale(native_art(6, 6, 1), 3), image));
    write_text(notes, "my notes");
    ASSERT_EQ(host.outcome("init_workspace_command", {{"workspacePath", ws}}), "ok: null");
    ASSERT_TRUE(save_image(upscale(native_art(6, 6, 2), 3), ws_image));
  }

  // Arguments that would make each command do its work on the files above.
  json valid_args(const std::string& command) const {
    const json in_out = {{"inputPath", image}, {"outputPath", notes}};
    auto with = [](json args, const char* key, json value) {
      args[key] = std::move(value);
      return args;
    };
    if (command == "detect_scale_command" || command == "detect_outline_command" ||
        command == "detect_background_command" || command == "generate_preview_command")
      return {{"inputPath", image}};
    if (command == "downscale_preview_command")
      return {{"inputPath", image}, {"targetWidth", 6}, {"targetHeight", 6}, {"autoTrim", true}};
    if (command == "downscale_image_command")
      return with(in_out, "settings", {{"auto_trim", true}, {"pad_canvas", false}, {"canvas_multiple", 1}});
    if (command == "process_image_command") return with(in_out, "settings", kProcessor);
    if (command == "normalize_alpha_command")
      return with(in_out, "settings", {{"low_cutoff", 10}, {"high_min", 200}, {"high_max", 255}});
    if (command == "merge_colors_command") return with(in_out, "settings", {{"threshold", 3.0}});
    if (command == "add_outline_command") return with(in_out, "settings", kOutline);
    if (command == "process_and_save_command") return in_out;
    if (command == "pack_sprites_command")
      return {{"inputPaths", {image}}, {"outputPath", notes}, {"settings", kPacker}};
    if (command == "save_workspace_command") return {{"workspacePath", ws}, {"state", kState}};
    if (command == "get_source_state_command" || command == "backup_original_command")
      return {{"workspacePath", ws}, {"relativePath", "a.png"}};
    if (command == "add_version_command")
      return {{"workspacePath", ws}, {"relativePath", "a.png"}, {"version", kVersion}};
    if (command == "batch_process_command")
      return {{"paths", {ws_image}}, {"workspacePath", ws}, {"downscaleEnabled", true}};
    if (command == "add_project") return {{"name", "p"}, {"path", ws}};
    return {{"workspacePath", ws}};  // the other workspace and batch commands
  }
};

TEST_F(HostileFolder, APathArgumentHoldingANulByteIsRefusedBeforeAnythingIsOpened) {
  // Each text is cut at its NUL by the system: the part before it names a real file
  // or folder that a careless command would read, overwrite or create.
  const std::pair<const char*, const char*> cases[] = {
      {"detect_scale_command", "inputPath"},
      {"downscale_image_command", "inputPath"},
      {"downscale_image_command", "outputPath"},
      {"downscale_preview_command", "inputPath"},
      {"process_image_command", "inputPath"},
      {"process_image_command", "outputPath"},
      {"normalize_alpha_command", "inputPath"},
      {"normalize_alpha_command", "outputPath"},
      {"merge_colors_command", "inputPath"},
      {"merge_colors_command", "outputPath"},
      {"add_outline_command", "inputPath"},
      {"add_outline_command", "outputPath"},
      {"detect_outline_command", "inputPath"},
      {"detect_background_command", "inputPath"},
      {"generate_preview_command", "inputPath"},
      {"process_and_save_command", "inputPath"},
      {"process_and_save_command", "outputPath"},
      {"pack_sprites_command", "inputPaths"},
      {"pack_sprites_command", "outputPath"},
      {"init_workspace_command", "workspacePath"},
      {"load_workspace_command", "workspacePath"},
      {"save_workspace_command", "workspacePath"},
      {"get_source_state_command", "workspacePath"},
      {"get_source_state_command", "relativePath"},
      {"add_version_command", "workspacePath"},
      {"add_version_command", "relativePath"},
      {"backup_original_command", "workspacePath"},
      {"backup_original_command", "relativePath"},
      {"batch_process_command", "paths"},
      {"batch_process_command", "workspacePath"},
      {"batch_revert_command", "workspacePath"},
      {"batch_has_manifest_command", "workspacePath"},
      {"add_project", "path"},
  };
  // A batch run leaves a manifest for the revert to find.
  ASSERT_EQ(host.outcome("batch_process_command", valid_args("batch_process_command")), "ok: null");
  host.take_events();
  const auto before = tree_snapshot(dir.path());
  for (const auto& [command, key] : cases) {
    SCOPED_TRACE(fmt::format("{} {}", command, key));
    json args = valid_args(command);
    json& value = args[key];
    const std::string cut = std::string(key) == "outputPath" ? std::string("\0.png", 5) : std::string("\0/x.png", 7);
    const std::string hostile = (value.is_array() ? value[0].get<std::string>() : value.get<std::string>()) + cut;
    if (value.is_array())
      value.push_back(hostile);
    else
      value = hostile;
    EXPECT_EQ(host.outcome(command, args),
              fmt::format("invalid args `{}` for command `{}`: invalid value: string {}, expected a path without NUL "
                          "bytes",
                          key, command, json(hostile).dump()));
    EXPECT_EQ(tree_snapshot(dir.path()), before);
  }
  EXPECT_TRUE(host.take_events().empty());
  EXPECT_FALSE(fs::exists(dir.path() / "x.png"));

  // A source name of the state document is a path inside the workspace: the same
  // refusal, as the `state` argument or from the file.
  const std::string name("a.png\0/x.png", 12);
  json state = kState;
  state["sources"][name] = {{"hash", "h"},
                            {"detected_type", "unknown"},
                            {"versions", json::array()},
                            {"current_version", "v1"}};
  const std::string failure =
      fmt::format("invalid value: string {}, expected a path without NUL bytes", json(name).dump());
  EXPECT_EQ(host.outcome("save_workspace_command", {{"workspacePath", ws}, {"state", state}}),
            "invalid args `state` for command `save_workspace_command`: " + failure);
  EXPECT_EQ(tree_snapshot(dir.path()), before);
  write_text(fs::path(ws) / ".quarvel" / "state.json", state.dump());
  const auto with_hostile_state = tree_snapshot(dir.path());
  for (const char* command : {"load_workspace_command", "init_workspace_command", "add_version_command"}) {
    SCOPED_TRACE(command);
    // From the file, the refusal says where: at the close of `sources`.
    EXPECT_EQ(host.outcome(command, valid_args(command)),
              fmt::format("JSON error: {} at line 1 column {}", failure, state.dump().find(",\"version\"")));
    EXPECT_EQ(tree_snapshot(dir.path()), with_hostile_state);
  }
}

TEST_F(HostileFolder, AnEmptyWorkspacePathIsRefusedAndNothingIsCreated) {
  // An empty path would name the current folder, which nobody chose as a workspace.
  ASSERT_FALSE(fs::exists(".quarvel"));
  const auto before = tree_snapshot(dir.path());
  for (const char* command : {"init_workspace_command", "load_workspace_command", "save_workspace_command",
                              "get_source_state_command", "add_version_command", "backup_original_command",
                              "batch_process_command", "batch_revert_command", "batch_has_manifest_command"}) {
    json args = valid_args(command);
    args["workspacePath"] = "";
    EXPECT_EQ(host.outcome(command, args),
              fmt::format("invalid args `workspacePath` for command `{}`: invalid value: empty string, expected the "
                          "path of a workspace folder",
                          command));
  }
  EXPECT_EQ(tree_snapshot(dir.path()), before);
  EXPECT_FALSE(fs::exists(".quarvel"));
  EXPECT_TRUE(host.take_events().empty());
}

TEST_F(HostileFolder, ManifestEntriesHoldingANulByteFailAndTouchNothing) {
  TempDir elsewhere;
  const std::string backup = backup_name(*hash_file(ws_image));
  write_text(batch_cache_dir(ws) / backup, read_text(ws_image));
  // The whole key passes for a file of the workspace; cut at its NUL it names a
  // file elsewhere, to be made from the backup's bytes.
  const std::string key =
      elsewhere.str("evil.sh") + std::string("\0/../../", 8) + fs::path(ws).filename().string() + "/a.png";
  const std::string bad_name = backup.substr(0, 16) + std::string("\0original.png", 13);
  // In the order the revert visits them, so that its rewrite of the manifest keeps its bytes.
  std::vector<BackupEntry> entries = {{key, backup}, {ws_image, bad_name}};
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.input_path < b.input_path; });
  ASSERT_TRUE(write_batch_manifest(ws, entries));
  const auto before = tree_snapshot(dir.path());

  const json answer = json::parse(host.call("batch_revert_command", {{"workspacePath", ws}}).json);
  EXPECT_EQ(answer["reverted"], 0);
  EXPECT_EQ(answer["failed"], 2);
  std::vector<std::string> errors;
  for (const auto& entry : entries)
    errors.push_back(entry.input_path == key ? "Not restored: " + debug_quoted(key) + " holds a NUL byte"
                                             : "Invalid backup name " + debug_quoted(bad_name) + " for " + ws_image);
  EXPECT_EQ(answer["errors"], json(errors));
  EXPECT_FALSE(fs::exists(elsewhere.path() / "evil.sh"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_EQ(tree_snapshot(dir.path()), before);  // the manifest still lists both, as they were
}

// Something at a path where the back end reads a file: each must answer at once
// (a FIFO that blocked the open would hang this test) and read nothing unbounded.
TEST_F(HostileFolder, FifosDevicesAndFoldersAreRefusedWhereverAFileIsRead) {
  const std::string manifest = batch_manifest_path(ws).string();
  const std::string state = (fs::path(ws) / ".quarvel" / "state.json").string();
  const std::string hostile_in_ws = dir.str("ws/h.png");
  const std::string hostile = dir.str("h.png");
  const std::string backup = (batch_cache_dir(ws) / "0123456789abcdef_original.png").string();
  struct Place {
    const char* name;
    std::string planted;
    std::function<std::string()> call;  // the answer, or the batch run's error event
    std::string expected;               // with {} for the refusal's text
    bool follows_links;                 // a path named by the caller; else a file of the workspace
  };
  auto batch_error = [this](const json& args) {
    EXPECT_EQ(host.outcome("batch_process_command", args), "ok: null");
    for (const auto& event : host.take_events()) {
      const json payload = json::parse(event.substr(event.find(' ') + 1));
      if (payload.value("status", "") == "error") return payload["error"].get<std::string>();
    }
    return std::string("no error event");
  };
  auto revert_with = [this, manifest](const std::string& file, const std::string& backup_name) {
    // Listed as the file a run wrote, so that the revert goes on to the backup.
    write_text(manifest,
               batch_manifest_text(std::vector<BackupEntry>{{file, backup_name, entry_identity(file.c_str())}}));
    return host.outcome("batch_revert_command", {{"workspacePath", ws}});
  };
  const Place places[] = {
      {"state document", state, [&] { return host.outcome("load_workspace_command", {{"workspacePath", ws}}); },
       "IO error: " + state + ": {}", false},
      {"state document at init", state, [&] { return host.outcome("init_workspace_command", {{"workspacePath", ws}}); },
       "IO error: " + state + ": {}", false},
      {"manifest", manifest, [&] { return host.outcome("batch_revert_command", {{"workspacePath", ws}}); },
       "IO error: " + manifest + ": {}", false},
      {"relative path of a backup", hostile_in_ws,
       [&] { return host.outcome("backup_original_command", {{"workspacePath", ws}, {"relativePath", "h.png"}}); },
       "IO error: " + hostile_in_ws + ": {}", false},
      {"relative path of a source state", hostile_in_ws,
       [&] { return host.outcome("get_source_state_command", {{"workspacePath", ws}, {"relativePath", "h.png"}}); },
       "IO error: " + hostile_in_ws + ": {}", true},
      {"relative path of a new version", hostile_in_ws,
       [&] {
         return host.outcome("add_version_command",
                             {{"workspacePath", ws}, {"relativePath", "h.png"}, {"version", kVersion}});
       },
       "IO error: " + hostile_in_ws + ": {}", true},
      {"image", hostile, [&] { return host.outcome("detect_scale_command", {{"inputPath", hostile}}); },
       "Processing error: Failed to load " + hostile + ": {}", true},
      {"sprite", hostile,
       [&] {
         return host.outcome("pack_sprites_command", {{"inputPaths", {image, hostile}},
                                                      {"outputPath", dir.str("sheet.png")},
                                                      {"settings", kPacker}});
       },
       "Processing error: Failed to load " + hostile + ": {}", true},
      {"batch path in a workspace", hostile_in_ws,
       [&] { return batch_error({{"paths", {hostile_in_ws}}, {"workspacePath", ws}, {"downscaleEnabled", true}}); },
       "IO error: " + hostile_in_ws + ": {}", false},
      {"batch path alone", hostile, [&] { return batch_error({{"paths", {hostile}}, {"downscaleEnabled", true}}); },
       "Processing error: Failed to load " + hostile + ": {}", true},
      {"backup to revert from", backup, [&] { return revert_with(ws_image, fs::path(backup).filename()); },
       R"(ok: {{"reverted":0,"failed":1,"errors":[)" + json_string_text(ws_image + ": " + backup + ": {}") + "]}}",
       false},
      {"file to revert whose backup is missing", hostile_in_ws,
       [&] { return revert_with(hostile_in_ws, "fedcba9876543210_original.png"); },
       R"(ok: {"reverted":0,"failed":1,"errors":[)" + json_string_text("Backup missing for " + hostile_in_ws) + "]}",
       false},
  };
  struct Kind {
    const char* name;
    std::function<void(const fs::path&)> plant;
    const char* refusal;
    const char* refusal_without_following;  // where a link is never followed
  };
  const Kind kinds[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "Not a regular file",
       "Not a regular file"},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "Not a regular file",
       "Too many levels of symbolic links (os error 40)"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory (os error 21)",
       "Is a directory (os error 21)"},
  };
  for (const Place& place : places) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(fmt::format("{} as {}", kind.name, place.name));
      fs::remove(place.planted);
      kind.plant(place.planted);
      const std::string expected =
          place.expected.find("{}") == std::string::npos
              ? place.expected
              : fmt::format(fmt::runtime(place.expected),
                            place.follows_links ? kind.refusal : kind.refusal_without_following);
      EXPECT_EQ(place.call(), expected);
      fs::remove(place.planted);
      if (place.planted == state) {
        ASSERT_EQ(host.outcome("init_workspace_command", {{"workspacePath", ws}}), "ok: null");
      }
    }
  }
}

TEST_F(HostileFolder, AStateFolderOrCacheThatIsASymbolicLinkIsRefusedAndNothingIsWritten) {
  TempDir elsewhere;
  const fs::path state_dir = fs::path(ws) / ".quarvel";
  const std::string original = read_text(ws_image);
  const std::pair<const char*, fs::path> links[] = {{".quarvel", state_dir}, {"cache", state_dir / "cache"}};
  const char* commands[] = {"init_workspace_command",   "load_workspace_command", "save_workspace_command",
                            "get_source_state_command", "add_version_command",    "backup_original_command",
                            "batch_revert_command",     "batch_process_command"};
  for (const auto& [name, link] : links) {
    // The link points at a copy of what it replaces, so that every command would
    // find all it needs there.
    fs::remove_all(elsewhere.path() / name);
    fs::copy(link, elsewhere.path() / name, fs::copy_options::recursive);
    fs::remove_all(link);
    fs::create_directory_symlink(elsewhere.path() / name, link);
    write_text(elsewhere.path() / name / (std::string(name) == "cache" ? "" : "cache") / kBatchManifestName,
               batch_manifest_text(std::vector<BackupEntry>{{ws_image, "0123456789abcdef_original.png"}}));
    const auto before_ws = tree_snapshot(ws);
    const auto before_elsewhere = tree_snapshot(elsewhere.path());
    const std::string refusal = "IO error: " + link.string() + " is a symbolic link, not a folder of the workspace";
    for (const char* command : commands) {
      SCOPED_TRACE(fmt::format("{} behind a linked {}", command, name));
      if (std::string(command) == "batch_process_command") {
        EXPECT_EQ(host.outcome(command, valid_args(command)), "ok: null");
        const auto events = host.take_events();
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(json::parse(events[1].substr(events[1].find(' ') + 1))["error"], refusal);
      } else {
        EXPECT_EQ(host.outcome(command, valid_args(command)), refusal);
      }
      EXPECT_EQ(tree_snapshot(ws), before_ws);
      EXPECT_EQ(tree_snapshot(elsewhere.path()), before_elsewhere);
    }
    EXPECT_EQ(read_text(ws_image), original);
    fs::remove(link);
    fs::copy(elsewhere.path() / name, link, fs::copy_options::recursive);
  }
}

// The command host run as an unprivileged user (uid and gid 65534 when this runs
// as root, which passes every permission check): its answer, or its error text,
// after "ok: " as CommandHost::outcome gives it; the events go to `events`. The host
// runs from a copy in `data`, which that user can reach wherever the build lies.
std::string outcome_as_nobody(const fs::path& data, const std::string& command, const json& args,
                              std::vector<json>* events = nullptr) {
  const std::string host = (data / "quarvel-invoke").string();
  if (!fs::exists(host)) fs::copy_file(std::string(QUARVEL_BINARY_DIR) + "/quarvel-invoke", host);
  const std::string out = (data / "answer").string(), err = (data / "events").string();
  std::vector<std::string> argv = {host, "--data-dir", data.string(), command, args.dump()};
  std::vector<char*> argv_c;
  for (auto& a : argv) argv_c.push_back(a.data());
  argv_c.push_back(nullptr);
  const bool root = ::geteuid() == 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only system calls between fork and exec.
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(126);
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
    ::execv(host.c_str(), argv_c.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "host failed to run: " << status;
  std::string answer = read_text(out);
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  if (events) {
    std::istringstream lines(read_text(err));
    for (std::string line; std::getline(lines, line);) events->push_back(json::parse(line)["payload"]);
  }
  if (WEXITSTATUS(status) == 0) return "ok: " + answer;
  return json::parse(answer).get<std::string>();
}

// As root, hands `path` to the unprivileged user.
void give_to_nobody(const fs::path& path) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0) << path;
  }
}

TEST_F(HostileFolder, AFileItsOwnerMadeReadOnlyIsNeverReplaced) {
  // Everything belongs to the unprivileged user, who may write every folder here;
  // only the file modes say no.
  TempDir data;
  const std::string locked = dir.str("ws/locked.png");
  ASSERT_TRUE(save_image(upscale(native_art(6, 6, 3), 3), locked));
  const std::string original = read_text(locked);
  write_text(dir.path() / "sheet.json", "{}");
  for (const TempDir* folder : {&dir, &data}) {
    ::chmod(folder->path().c_str(), 0755);
    give_to_nobody(folder->path());
    for (const auto& entry : fs::recursive_directory_iterator(folder->path())) give_to_nobody(entry.path());
  }
  for (const fs::path& file : {fs::path(locked), dir.path() / "sheet.json"}) ::chmod(file.c_str(), 0444);
  const auto before = tree_snapshot(dir.path());
  const auto refusal_of = [](const std::string& file) {
    return "IO error: " + file + ": Permission denied (os error 13)";
  };
  const std::string refusal = refusal_of(locked);

  for (const char* command : {"process_image_command", "normalize_alpha_command", "merge_colors_command",
                              "add_outline_command", "process_and_save_command", "downscale_image_command"}) {
    SCOPED_TRACE(command);
    json args = valid_args(command);
    args["outputPath"] = locked;
    EXPECT_EQ(outcome_as_nobody(data.path(), command, args), refusal);
    EXPECT_EQ(tree_snapshot(dir.path()), before);
  }
  // The sheet, or its metadata file: both are checked before anything is written.
  for (const std::string& sheet : {locked, dir.str("sheet.png")}) {
    SCOPED_TRACE(sheet);
    json args = valid_args("pack_sprites_command");
    args["outputPath"] = sheet;
    EXPECT_EQ(outcome_as_nobody(data.path(), "pack_sprites_command", args),
              refusal_of(sheet == locked ? locked : dir.str("sheet.json")));
    EXPECT_EQ(tree_snapshot(dir.path()), before);
  }

  // A batch fails the read-only file alone; in a workspace it is not backed up
  // and not listed.
  for (const bool in_workspace : {false, true}) {
    SCOPED_TRACE(in_workspace ? "batch in a workspace" : "batch alone");
    json args = {{"paths", {locked, in_workspace ? ws_image : image}}, {"downscaleEnabled", true}};
    if (in_workspace) args["workspacePath"] = ws;
    std::vector<json> events;
    EXPECT_EQ(outcome_as_nobody(data.path(), "batch_process_command", args, &events), "ok: null");
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[1],
              json({{"index", 0}, {"total", 2}, {"current_file", locked}, {"status", "error"}, {"error", refusal}}));
    EXPECT_EQ(events[3]["status"], "done");
    EXPECT_EQ(events[4], json::parse(R"({"processed":1,"failed":1,"cancelled":false})"));
  }
  const std::string name = backup_name(*hash_file(locked));
  const auto backup = batch_cache_dir(ws) / name;
  EXPECT_FALSE(fs::exists(backup));
  EXPECT_EQ(read_text(batch_manifest_path(ws)).find("locked"), std::string::npos);

  // A revert that would write over it (an original other than what it holds now):
  // the entry fails and stays listed.
  const std::string earlier = "the bytes it held before";
  const std::string earlier_name = backup_name(sha256_hex(std::vector<std::uint8_t>(earlier.begin(), earlier.end())));
  const std::string manifest =
      batch_manifest_text(std::vector<BackupEntry>{{locked, earlier_name, entry_identity(locked.c_str())}});
  write_text(batch_cache_dir(ws) / earlier_name, earlier);
  write_text(batch_manifest_path(ws), manifest);
  give_to_nobody(batch_cache_dir(ws) / earlier_name);
  give_to_nobody(batch_manifest_path(ws));
  EXPECT_EQ(outcome_as_nobody(data.path(), "batch_revert_command", {{"workspacePath", ws}}),
            R"(ok: {"reverted":0,"failed":1,"errors":[)" +
                json_string_text(locked + ": Permission denied (os error 13)") + "]}");
  EXPECT_EQ(read_text(batch_manifest_path(ws)), manifest);
  EXPECT_EQ(read_text(locked), original);
}

}  // namespace
}  // namespace quarvel
