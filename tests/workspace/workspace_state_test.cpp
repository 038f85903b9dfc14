// SPDX-License-Identifier: GPL-3.0-or-later
#include "workspace/workspace_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../temp_dir.h"
#include "workspace/file_hash.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Each case adds a fraction to the same whole second, and the expected text writes the fraction in
// groups of three digits, only as many groups as needed: 250ms gives .250, 250us gives .000250,
// 1ns needs all nine digits, and zero drops the point.
TEST(TimeText, FewestFractionDigitsThatHoldTheNanoseconds) {
  using namespace std::chrono;
  const auto base = sys_days{2026y / March / 1} + 10h + 20min + 30s;
  const std::pair<nanoseconds, const char*> cases[] = {
      {0ns, "2026-03-01T10:20:30+00:00"},           {250ms, "2026-03-01T10:20:30.250+00:00"},
      {250us, "2026-03-01T10:20:30.000250+00:00"},  {123456700ns, "2026-03-01T10:20:30.123456700+00:00"},
      {1ns, "2026-03-01T10:20:30.000000001+00:00"},
  };
  for (const auto& [fraction, text] : cases) EXPECT_EQ(rfc3339_utc(base + fraction), text);
  EXPECT_EQ(rfc3339_utc(sys_days{1999y / December / 31} + 23h + 59min + 59s + 999ms), "1999-12-31T23:59:59.999+00:00");
}

TEST(LoadWorkspace, NoStateFileGivesTheDefaultAndWritesNothing) {
  TempDir dir;
  // Both an existing folder and one that does not exist load the same defaults, with the state
  // folder placed at root/.quarvel.
  for (const auto& root : {dir.path(), dir / "not" / "there"}) {
    auto loaded = load_workspace_state(root.string());
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->root, root);
    EXPECT_EQ(loaded->state_dir, root / ".quarvel");
    const WorkspaceState& s = loaded->state;
    EXPECT_EQ(s.version, 1u);
    EXPECT_EQ(s.workspace, root.string());
    EXPECT_TRUE(s.sources.empty());
    EXPECT_EQ(s.global_settings, (GlobalSettings{3.0f, Rgba{17, 6, 2, 255}, 1}));
    EXPECT_FALSE(s.export_settings.destination);
    EXPECT_TRUE(s.export_settings.naming.is_same());
  }
  // Loading only reads: not even a .quarvel folder appears under the existing root.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(LoadWorkspace, AStateFileThatExistsButCannotBeUsedFailsAndNeverFallsBack) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& state_file)> make;
    ErrorKind kind;
    std::string message;
  };
  // Every case leaves a path that exists but cannot be read as a state document; the I/O cases
  // expect the OS error text prefixed by the state file path, and the two JSON cases check only
  // the kind.
  const Case cases[] = {
      {"a folder named state.json", [](auto& f) { fs::create_directories(f); }, ErrorKind::Io,
       "Is a directory (os error 21)"},
      {"a link that loops",
       [](auto& f) {
         fs::create_directories(f.parent_path());
         // A link to itself makes every open of the path fail with the loop error.
         fs::create_symlink(f, f);
       },
       ErrorKind::Io, "Too many levels of symbolic links (os error 40)"},
      {"invalid UTF-8", [](auto& f) { write_text(f, "{\"workspace\":\"\xC3(\"}"); }, ErrorKind::Io,
       "stream did not contain valid UTF-8"},
      {"an empty file", [](auto& f) { write_text(f, ""); }, ErrorKind::Json, ""},
      {"a byte-order mark", [](auto& f) { write_text(f, "\xEF\xBB\xBF" + workspace_state_to_pretty_json({})); },
       ErrorKind::Json, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir / ".quarvel" / "state.json");
    auto loaded = load_workspace_state(dir.path().string());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind, c.kind);
    // An empty expected message skips the text check, leaving the parser's wording unchecked.
    if (!c.message.empty()) {
      EXPECT_EQ(loaded.error().message, (dir / ".quarvel" / "state.json").string() + ": " + c.message);
    }
  }
}

TEST(SaveWorkspace, InitCreatesEveryFolderAndThePrettyDocument) {
  TempDir dir;
  const auto root = dir / "a" / "b";
  auto loaded = load_workspace_state(root.string());
  ASSERT_TRUE(loaded);
  // init_workspace_dirs creates the root, .quarvel, its cache and thumbnails folders and the state
  // file, even though a and b did not exist beforehand.
  ASSERT_TRUE(init_workspace_dirs(*loaded));
  EXPECT_TRUE(fs::is_directory(root / ".quarvel" / "cache"));
  EXPECT_TRUE(fs::is_directory(root / ".quarvel" / "thumbnails"));
  EXPECT_EQ(read_text(root / ".quarvel" / "state.json"), workspace_state_to_pretty_json(loaded->state));

  // A rewrite keeps the records and drops keys no record knows.
  write_text(
      root / ".quarvel" / "state.json",
      R"({"version":7,"workspace":"elsewhere","sources":{},"globalSettings":[3,[1,2,3,4],2],"exportSettings":{},"x":1})");
  // The hand-written document has a version and workspace unlike the defaults and an unknown key
  // x.
  auto again = load_workspace_state(root.string());
  ASSERT_TRUE(again) << again.error().message;
  ASSERT_TRUE(init_workspace_dirs(*again));
  const std::string text = read_text(root / ".quarvel" / "state.json");
  // The rewrite keeps the loaded version 7 and workspace text rather than the root, in the
  // two-space pretty form with version and workspace first.
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 7,\n  \"workspace\": \"elsewhere\",\n")) << text;
  EXPECT_EQ(text.find("\"x\""), std::string::npos);
}

TEST(SaveWorkspace, ReplacesTheFileWholeRatherThanInPlace) {
  TempDir dir;
  auto loaded = load_workspace_state(dir.path().string());
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(save_workspace_state(*loaded));
  const auto file = dir / ".quarvel" / "state.json";
  const std::string before = read_text(file);

  // A second name for the old file keeps the old content: the new document was
  // renamed over the name, never written into the old file.
  fs::create_hard_link(file, dir / "old-state.json");
  loaded->state.version = 2;
  ASSERT_TRUE(save_workspace_state(*loaded));
  EXPECT_EQ(read_text(dir / "old-state.json"), before);
  EXPECT_EQ(load_workspace_state(dir.path().string())->state.version, 2u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / ".quarvel"), fs::directory_iterator()), 1);
}

TEST(SaveWorkspace, AFolderThatCannotBeCreatedIsIo) {
  TempDir dir;
  write_text(dir / "file", "x");
  // The root is a regular file, so the .quarvel folder under it cannot be made.
  auto workspace = workspace_with_state((dir / "file").string(), WorkspaceState{});
  auto saved = save_workspace_state(workspace);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, ErrorKind::Io);
  EXPECT_EQ(init_workspace_dirs(workspace).error().kind, ErrorKind::Io);
}

TEST(Sources, CreatedFromTheFileOnlyWhenMissing) {
  TempDir dir;
  write_text(dir / "sub" / "a.png", "abc");
  write_text(dir / "outside" / "b.png", "xyz");
  auto loaded = load_workspace_state((dir / "ws").string());
  ASSERT_TRUE(loaded);
  // Relative keys resolve against root, changed here after loading, so sub/a.png is found under
  // the temporary folder rather than under ws.
  loaded->root = dir.path();  // the images live directly in the temporary folder

  auto created = get_or_create_source(*loaded, "sub/a.png");
  ASSERT_TRUE(created) << created.error().message;
  const SourceState& source = **created;
  EXPECT_EQ(source.hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(source.detected_type, SourceType::Unknown);
  EXPECT_FALSE(source.detected_scale);
  EXPECT_EQ(source.current_version, "v1");
  ASSERT_EQ(source.versions.size(), 1u);
  EXPECT_EQ(source.versions[0].id, "v1");
  EXPECT_EQ(source.versions[0].version_type, VersionType::Original);
  EXPECT_TRUE(source.versions[0].created.ends_with("+00:00"));

  // Present records are returned without reading the file, which may be gone.
  (*created)->hash = "kept";
  fs::remove(dir / "sub" / "a.png");
  EXPECT_EQ((*get_or_create_source(*loaded, "sub/a.png"))->hash, "kept");

  // Keys are exact text: another spelling of the same file is another record,
  // and here its file is missing, which fails and inserts nothing.
  auto other = get_or_create_source(*loaded, "sub\\a.png");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, ErrorKind::Io);
  // An empty key fails as Io too, and adds nothing either.
  EXPECT_EQ(get_or_create_source(*loaded, "").error().kind, ErrorKind::Io);
  EXPECT_EQ(loaded->state.sources.size(), 1u);

  // An absolute path replaces the root and is stored under its own text.
  const std::string absolute = (dir / "outside" / "b.png").string();
  ASSERT_TRUE(get_or_create_source(*loaded, absolute));
  EXPECT_EQ(loaded->state.sources.at(absolute).hash, *hash_file(absolute));
}

// A version as the merge knows it: its id and creation time, and one field that
// shows which copy of it was kept.
ImageVersion made(std::string id, std::string created, std::optional<std::string> cache_path = std::nullopt) {
  ImageVersion version;
  version.id = std::move(id);
  version.created = std::move(created);
  version.cache_path = std::move(cache_path);
  return version;
}

// Builds a default state for /w with the given revision and sources, so each merge case differs
// only in those.
WorkspaceState with_sources(std::optional<std::uint64_t> revision,
                            std::vector<std::pair<std::string, std::vector<ImageVersion>>> sources) {
  WorkspaceState state = default_workspace_state("/w");
  state.revision = revision;
  // operator[] creates each named record with default fields, so only its versions list differs
  // from a fresh source; a repeated name would replace the earlier list.
  for (auto& [name, versions] : sources) state.sources[name].versions = std::move(versions);
  return state;
}

TEST(MergeSavedState, AnOlderCopyKeepsWhatOthersAddedAndTheLatestReplaces) {
  struct Case {
    const char* name;
    WorkspaceState saved, on_disk, expected;
  };
  // Read each case as saved, on disk, expected. With equal revisions (3 and 3) the saved copy wins
  // outright, so b and v2 vanish; with a lower one (2 against 5) saved's versions keep their
  // order, disk-only versions follow them, disk-only sources are added, and the revision stays the
  // saver's.
  const Case cases[] = {
      {"the latest copy replaces: what it removed stays removed", with_sources(3, {{"a", {made("v1", "t1")}}}),
       with_sources(3, {{"a", {made("v1", "t1"), made("v2", "t2")}}, {"b", {}}}),
       with_sources(3, {{"a", {made("v1", "t1")}}})},
      {"an older copy keeps the sources and versions it lacks, in their order",
       with_sources(2, {{"a", {made("v1", "t1"), made("mine", "t9")}}}),
       with_sources(5, {{"a", {made("v1", "t1"), made("v2", "t2"), made("v3", "t3")}}, {"b", {made("v1", "tb")}}}),
       with_sources(2, {{"a", {made("v1", "t1"), made("mine", "t9"), made("v2", "t2"), made("v3", "t3")}},
                        {"b", {made("v1", "tb")}}})},
      {"a version both hold is the saver's; one of the same id made elsewhere is another",
       with_sources(1, {{"a", {made("v1", "t1", "mine"), made("v2", "t2")}}}),
       with_sources(2, {{"a", {made("v1", "t1", "theirs"), made("v2", "t2 elsewhere")}}}),
       with_sources(1, {{"a", {made("v1", "t1", "mine"), made("v2", "t2"), made("v2", "t2 elsewhere")}}})},
      {"a copy without a revision, saved over one with a revision, loses nothing", with_sources(std::nullopt, {}),
       with_sources(1, {{"a", {made("v1", "t1")}}}), with_sources(std::nullopt, {{"a", {made("v1", "t1")}}})},
  };
  // Versions match on id and creation time together: v1 at t1 keeps the saver's cache path mine,
  // while v2 at another time is kept as a separate entry; a saved copy with no revision keeps what
  // the disk holds.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(merge_saved_state(c.saved, c.on_disk), c.expected);
  }
  // The expected numbers show advance_revision taking one past the larger of the state's own
  // revision and the given one: max(2, 7) + 1 = 8, then with no given revision 8 + 1 = 9.
  WorkspaceState state = with_sources(2, {});
  advance_revision(state, 7);
  EXPECT_EQ(state.revision, 8u);
  advance_revision(state, std::nullopt);
  EXPECT_EQ(state.revision, 9u);
}

}  // namespace
}  // namespace quarvel
