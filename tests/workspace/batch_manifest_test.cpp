// SPDX-License-Identifier: GPL-3.0-or-later
#include "workspace/batch_manifest.h"

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "base/json_write.h"
#include "workspace/file_hash.h"
#include "batch_fixtures.h"

namespace quarvel {
namespace {

using namespace batch_fixtures;
namespace fs = std::filesystem;

// Cases: an empty list gives "{}"; backslashes and quotes are escaped in the keys; a path listed
// twice keeps its first backup (the 1111… name, not the 3333… one).
TEST(BatchManifest, TextIsTwoSpaceIndentedAndKeepsTheFirstBackupOfAPath) {
  const std::pair<std::vector<BackupEntry>, std::string> cases[] = {
      {{}, "{}"},
      {{{"C:\\art\\a.png", "0123456789abcdef_original.png"}},
       "{\n  \"C:\\\\art\\\\a.png\": \"0123456789abcdef_original.png\"\n}"},
      {{{"/w/a \"b\".png", "1111111111111111_original.png"},
        {"/w/c.png", "2222222222222222_original.png"},
        {"/w/a \"b\".png", "3333333333333333_original.png"}},
       "{\n  \"/w/a \\\"b\\\".png\": \"1111111111111111_original.png\",\n"
       "  \"/w/c.png\": \"2222222222222222_original.png\"\n}"},
  };
  for (const auto& [entries, text] : cases) EXPECT_EQ(batch_manifest_text(entries), text);
}

// manifest_entry_size must give exactly the bytes each added entry adds, separators and escapes
// included. This is checked after each push, with quotes, a newline, a backslash, multi-byte UTF-8
// and a control byte in the paths.
TEST(BatchManifest, EachEntryAddsItsSizeToTheText) {
  // What the journal counts to keep the manifest within its reader's limit.
  std::vector<BackupEntry> entries;
  std::uint64_t size = batch_manifest_text(entries).size();
  for (const BackupEntry& entry : {BackupEntry{"/w/a.png", "0123456789abcdef_original.png"},
                                   BackupEntry{"C:\\w\\\"b\"\n.png", "1111111111111111_original.png"},
                                   BackupEntry{"/w/\xC3\xA9\x01.png", "2222222222222222_original.png"}}) {
    entries.push_back(entry);
    size += manifest_entry_size(entry);
    EXPECT_EQ(batch_manifest_text(entries).size(), size) << entry.input_path;
  }
}

// Each journal line is a JSON array of two strings. A last line cut mid-character is dropped, and
// the two whole lines are kept.
TEST(BatchJournal, ListsWholeLinesOnlyAndBecomesTheManifestWhereARunLeftIt) {
  const std::string a = R"(["/w/a.png","0123456789abcdef_original.png"])";
  const std::string b = R"(["/w/b \"x\".png","1111111111111111_original.png"])";
  // A crash may cut the last line anywhere, even inside a character, or leave zeros.
  EXPECT_EQ(read_batch_journal(a + "\n" + b + "\n" + R"(["/w/c\xC3)"),
            (std::vector<BackupEntry>{{"/w/a.png", "0123456789abcdef_original.png"},
                                      {"/w/b \"x\".png", "1111111111111111_original.png"}}));
  // The zero-byte line and the one-element line are skipped, and b has no closing newline, so it
  // is not a whole line: only a survives, a size of 1.
  EXPECT_EQ(read_batch_journal(a + "\n" + std::string(5, '\0') + "\n[\"x\"]\n" + b).size(), 1u);
  EXPECT_TRUE(read_batch_journal("").empty());

  // The probe turns a journal left behind into the manifest, unless a run holds the
  // workspace; then the journal is the run's own.
  TempDir dir;
  make_workspace(dir.path());
  // A journal whose last line is cut short, next to a stale "{}" manifest.
  const auto journal = batch_cache_dir(dir.str()) / kBatchJournalName;
  write_text(journal, a + "\n" + b + "\n[\"/w/c");
  write_text(batch_manifest_path(dir.str()), "{}");
  {
    auto state = OpenFolder::open(dir.path() / ".quarvel");
    // While the lock is held, a second take fails with the busy text, and the probe leaves the
    // journal untouched, since it belongs to the running holder.
    auto held = BatchRunLock::take(*state);
    ASSERT_TRUE(held);
    EXPECT_EQ(BatchRunLock::take(*state).error(), AppError::processing(std::string(kRunBusyText)));
    EXPECT_TRUE(batch_manifest_exists(dir.str()));
    EXPECT_TRUE(fs::exists(journal));
  }
  // Once the lock scope ends, the probe turns the journal into the manifest: the journal file is
  // removed, and the manifest holds exactly the text built from the two whole lines.
  EXPECT_TRUE(batch_manifest_exists(dir.str()));
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(read_text(batch_manifest_path(dir.str())), batch_manifest_text(read_batch_journal(a + "\n" + b + "\n")));
}

TEST(BatchManifest, ReaderTakesOneObjectOfStrings) {
  using Map = std::map<std::string, std::string>;
  // Trailing whitespace is accepted, and with a repeated key the later value wins.
  const std::pair<std::string, Map> good[] = {
      {"{}", {}},
      {"{\"a\": \"x\", \"b\": \"y\"} \r\n\t", {{"a", "x"}, {"b", "y"}}},
      {R"({"a": "x", "a": "y"})", {{"a", "y"}}},
  };
  for (const auto& [text, map] : good) {
    auto read = read_batch_manifest(text);
    ASSERT_TRUE(read) << text << ": " << read.error().message;
    EXPECT_EQ(*read, map) << text;
  }
  // Errors give line and column. A byte-order mark, trailing text, a non-object and non-string
  // values are all rejected. With 200,000 levels of nesting the type is checked where the nesting
  // begins, so the message matches that of a single level.
  const std::pair<std::string, std::string> bad[] = {
      {"", "syntax error: unexpected end of input, expected a value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "syntax error: expected a value, found a byte-order mark at line 1 column 1"},
      {"{} x", "syntax error: expected end of input, found `x` at line 1 column 4"},
      {"[]", "invalid type: sequence, expected a map at line 1 column 1"},
      {"{\n  \"a\": 1\n}", "invalid type: integer `1`, expected a string at line 2 column 8"},
      {R"({"a": null})", "invalid type: null, expected a string at line 1 column 10"},
      // Nested 200,000 deep, closed or not: a wrong type where it begins.
      {std::string(200'000, '[') + std::string(200'000, ']'),
       "invalid type: sequence, expected a map at line 1 column 1"},
      {R"({"a": )" + std::string(200'000, '{'), "invalid type: map, expected a string at line 1 column 7"},
  };
  for (const auto& [text, message] : bad) {
    auto read = read_batch_manifest(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().kind, ErrorKind::Json) << text;
    if (!message.empty()) {
      EXPECT_EQ(read.error().message, message) << text;
    }
  }
}

// A valid name is exactly 16 lowercase hex digits followed by "_original.png". Cases reject
// uppercase, 15 or 17 digits, a path part, another extension, a non-hex letter and the empty name.
TEST(BatchManifest, BackupNamesAreSixteenLowerHexDigitsAndTheSuffix) {
  const std::pair<const char*, bool> cases[] = {
      {"0123456789abcdef_original.png", true},  {"0123456789ABCDEF_original.png", false},
      {"0123456789abcde_original.png", false},  {"0123456789abcdef0_original.png", false},
      {"../456789abcdef_original.png", false},  {"0123456789abcdef_original.jpg", false},
      {"0123456789abcdeg_original.png", false}, {"", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_backup_name(name), ok) << name;
}

// ".." is resolved before the containment check. A folder link that leads out of the workspace is
// refused, while a link to a file counts as the file itself. Any ".quarvel" part at any depth is
// refused, but ".quarvelish" is not. The workspace itself is refused, and the sibling "wsx" shows
// containment is judged by path parts, not by string prefix.
TEST(BatchManifest, WorkspaceFilesMustLieInsideTheFolderAndOutsideItsStateFolder) {
  TempDir dir;
  const auto ws = dir.path() / "ws";
  make_workspace(ws);
  fs::create_directory(ws / "sub");
  fs::create_directory(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", ws / "link");
  fs::create_symlink(dir.path() / "elsewhere" / "x.png", ws / "file-link.png");
  const std::pair<fs::path, bool> cases[] = {
      {ws / "a.png", true},
      {ws / "sub" / "b.png", true},
      {ws / "sub" / ".." / "a.png", true},
      {ws / "file-link.png", true},  // the link itself is replaced, not its target
      {ws / ".." / "a.png", false},
      {ws / "sub" / ".." / ".." / "a.png", false},
      {ws / "link" / "a.png", false},
      {ws / ".quarvel" / "state.json", false},
      {ws / ".quarvel" / "cache" / "0123456789abcdef_original.png", false},
      // An inner workspace's backups are never an outer run's inputs.
      {ws / "sub" / ".quarvel" / "cache" / "0123456789abcdef_original.png", false},
      {ws / "sub" / ".quarvel" / "a.png", false},
      {ws / "sub" / ".quarvelish" / "a.png", true},
      {ws, false},
      {ws / ".", false},
      {"/etc/passwd", false},
      {dir.path() / "wsx" / "a.png", false},
  };
  for (const auto& [file, ok] : cases) {
    auto resolved = resolve_workspace_file(ws.string(), file.string());
    EXPECT_EQ(resolved.has_value(), ok) << file;
    // The error kind is checked only for paths that were rejected.
    if (!ok && !resolved) {
      EXPECT_EQ(resolved.error().kind, ErrorKind::InvalidParameter) << file;
    }
  }
  // A name the file system refuses is reported with the path that holds it.
  const std::string too_long = (ws / std::string(300, 'n') / "a.png").string();
  auto refused = resolve_workspace_file(ws.string(), too_long);
  ASSERT_FALSE(refused);
  EXPECT_EQ(app_error_display(refused.error()), "IO error: " + too_long + ": File name too long (os error 36)");
  // Every spelling of one file resolves to the same path.
  EXPECT_EQ(*resolve_workspace_file(ws.string(), (ws / "sub" / ".." / "a.png").string()),
            *resolve_workspace_file((ws / "").string(), (ws / "a.png").string()));
}

// A workspace with files a.png, b.png, c.png, each backed up and then overwritten,
// listed with the identity of what was written.
struct RevertFixture {
  TempDir dir;
  // Built from dir, which is declared above it, so dir already exists when this runs.
  std::string ws = dir.str();
  std::vector<std::string> paths;
  std::vector<std::string> originals;
  std::vector<BackupEntry> entries;

  // For each file, the original is stored in the cache under a name made from its SHA-256 hash,
  // and the file is then overwritten with "processed". The identity is taken after that write, so
  // it describes the processed file a revert expects to find.
  RevertFixture() {
    make_workspace(dir.path());
    for (const char* name : {"a.png", "b.png", "c.png"}) {
      std::string path = dir.str(name);
      std::string original = std::string("original of ") + name;
      std::vector<std::uint8_t> bytes(original.begin(), original.end());
      std::string backup = backup_name(sha256_hex(bytes));
      write_text(batch_cache_dir(ws) / backup, original);
      write_text(path, "processed");
      paths.push_back(path);
      originals.push_back(original);
      entries.push_back({path, backup, entry_identity(path.c_str())});
    }
  }
};

TEST(BatchRevert, RestoresEveryGoodEntryAndReportsTheOthers) {
  struct Case {
    const char* name;
    // Spoils the manifest or the cache; returns the expected error text.
    std::function<std::string(RevertFixture&)> spoil;
    // False for a failure the revert drops from the manifest instead of keeping it for a retry.
    bool kept = true;  // the failed entry stays listed, for a later revert
  };
  const Case cases[] = {
      {"nothing spoiled", [](RevertFixture&) { return std::string(); }},
      {"backup removed by hand",
       [](RevertFixture& f) {
         fs::remove(batch_cache_dir(f.ws) / f.entries[1].backup_name);
         return "Backup missing for " + f.paths[1];
       }},
      {"backup never made for a file left untouched",
       [](RevertFixture& f) {
         // Backup missing, but the file already holds its original: this counts as reverted, with
         // no error.
         fs::remove(batch_cache_dir(f.ws) / f.entries[1].backup_name);
         write_text(f.paths[1], f.originals[1]);
         return std::string();
       }},
      {"file left untouched beside a backup name that holds other bytes",
       [](RevertFixture& f) {
         // Its backup failed on a colliding name; copying that back would destroy it.
         write_text(batch_cache_dir(f.ws) / f.entries[1].backup_name, "colliding bytes");
         write_text(f.paths[1], f.originals[1]);
         return std::string();
       }},
      {"backup damaged",
       [](RevertFixture& f) {
         // The backup exists, but its bytes no longer match the hash in its name.
         write_text(batch_cache_dir(f.ws) / f.entries[1].backup_name, "something else");
         return "Backup " + f.entries[1].backup_name + " for " + f.paths[1] + " does not match its content";
       }},
      {"value leaves the cache folder",
       [](RevertFixture& f) {
         // A name that fails is_backup_name is rejected before any cache path is built from it.
         f.entries[1].backup_name = "../../b.png";
         return "Invalid backup name \"../../b.png\" for " + f.paths[1];
       }},
      {"file replaced by a folder",
       [](RevertFixture& f) {
         // A folder now stands where the written file was, so the identity no longer matches. The
         // entry is dropped (kept is false), since a retry could do nothing more.
         fs::remove(f.paths[1]);
         fs::create_directory(f.paths[1]);
         return f.paths[1] + " was changed after the batch run wrote it, and is kept";
       },
       false},
      {"folder of the file gone",
       [](RevertFixture& f) {
         // The file's folder no longer exists, so the error comes from the OS.
         fs::create_directory(f.dir.path() / "gone");
         f.paths[1] = f.entries[1].input_path = f.dir.str("gone/b.png");
         fs::remove(f.dir.path() / "gone");
         return "Not restored: " + f.dir.str("gone") + ": No such file or directory (os error 2)";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RevertFixture f;
    std::string error = c.spoil(f);
    ASSERT_TRUE(write_batch_manifest(f.ws, f.entries));
    auto result = batch_revert_body(f.ws);
    ASSERT_TRUE(result) << result.error().message;
    // With no error, all 3 are reverted; otherwise 2 are reverted and 1 fails, with the expected
    // text.
    BatchRevertResult expected{error.empty() ? 3u : 2u, error.empty() ? 0u : 1u, {}};
    if (!error.empty()) expected.errors.push_back(error);
    EXPECT_EQ(*result, expected);
    EXPECT_EQ(read_text(f.paths[0]), f.originals[0]);
    EXPECT_EQ(read_text(f.paths[2]), f.originals[2]);
    // The failed entry stays listed for a later revert; the manifest goes with none left.
    if (error.empty() || !c.kept)
      EXPECT_FALSE(fs::exists(batch_manifest_path(f.ws)));
    else
      EXPECT_EQ(read_text(batch_manifest_path(f.ws)), batch_manifest_text(std::vector{f.entries[1]}));
    // Backups stay after a revert. Entry 1 is skipped, because its case may have removed, replaced
    // or renamed its backup.
    for (const auto& entry : f.entries) {
      if (is_backup_name(entry.backup_name) && entry.backup_name != f.entries[1].backup_name) {
        EXPECT_TRUE(fs::exists(batch_cache_dir(f.ws) / entry.backup_name));  // backups stay
      }
    }
  }
}

// While the backup is away, a and c are restored and b stays listed. Once the backup is back, a
// second revert handles only b, and a third finds no manifest.
TEST(BatchRevert, APartialRevertKeepsWhatFailedAndARetryFinishesTheJob) {
  RevertFixture f;
  // b.png's backup cannot be reached for now (as on a cache folder moved away).
  const auto backup = batch_cache_dir(f.ws) / f.entries[1].backup_name;
  fs::rename(backup, f.dir.path() / "away");
  ASSERT_TRUE(write_batch_manifest(f.ws, f.entries));
  auto first = batch_revert_body(f.ws);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->reverted, 2u);
  EXPECT_EQ(first->failed, 1u);
  EXPECT_TRUE(batch_manifest_exists(f.ws));

  fs::rename(f.dir.path() / "away", backup);
  auto second = batch_revert_body(f.ws);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, (BatchRevertResult{1, 0, {}}));
  for (std::size_t i = 0; i < f.paths.size(); ++i) EXPECT_EQ(read_text(f.paths[i]), f.originals[i]) << i;
  EXPECT_FALSE(batch_manifest_exists(f.ws));
  EXPECT_EQ(batch_revert_body(f.ws).error(), AppError::processing("No batch manifest found. Nothing to revert."));
}

// Six entries: an absolute path outside the workspace, a ".." escape to it, the state file, a
// relative path, a's own full entry, and c paired with a path where a backup name should be. Only
// a is restored; the other 5 fail.
TEST(BatchRevert, AHostileManifestOverwritesNothingOutsideTheWorkspace) {
  RevertFixture f;
  TempDir elsewhere;
  const auto outside = elsewhere.path();
  write_text(outside / "victim.png", "victim");
  // Files enough in the workspace for a manifest of this length to be looked at entry by entry.
  for (const char* name : {"d.png", "e.png", "f.png"}) write_text(f.dir.path() / name, name);
  write_text(f.dir.path() / ".quarvel" / "state.json", "{\"state\": true}");
  // Every hostile entry points at a real, well-named backup whose content matches.
  const std::string good = f.entries[0].backup_name;
  std::string manifest = "{\n";
  manifest += "  " + json_string_text((outside / "victim.png").string()) + ": \"" + good + "\",\n";
  manifest +=
      "  " + json_string_text(f.ws + "/../" + outside.filename().string() + "/victim.png") + ": \"" + good + "\",\n";
  manifest += "  " + json_string_text(f.ws + "/.quarvel/state.json") + ": \"" + good + "\",\n";
  manifest += "  \"relative.png\": \"" + good + "\",\n";
  // Only this entry carries manifest_value, with the identity recorded at write time. The others
  // give a bare backup name.
  manifest += "  " + json_string_text(f.paths[0]) + ": \"" + manifest_value(f.entries[0]) + "\",\n";
  manifest += "  " + json_string_text(f.paths[2]) + ": \"/etc/passwd\"\n}";
  write_text(batch_manifest_path(f.ws), manifest);

  auto result = batch_revert_body(f.ws);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->reverted, 1u);
  EXPECT_EQ(result->failed, 5u);
  ASSERT_EQ(result->errors.size(), 5u);
  for (const auto& error : result->errors)
    EXPECT_TRUE(error.starts_with("Not restored: ") || error.starts_with("Invalid backup name ")) << error;
  EXPECT_EQ(read_text(outside / "victim.png"), "victim");
  EXPECT_EQ(read_text(f.dir.path() / ".quarvel" / "state.json"), "{\"state\": true}");
  // Checked against the test's working folder, where a relative path would otherwise have landed.
  EXPECT_FALSE(fs::exists("relative.png"));
  EXPECT_EQ(read_text(f.paths[0]), f.originals[0]);
  EXPECT_EQ(read_text(f.paths[2]), "processed");
}

// A folder received from elsewhere may bring a manifest of its own: whatever it names,
// a revert deletes or overwrites no file that a run of this disk did not write.
TEST(BatchRevert, AManifestMadeElsewhereNeitherDeletesNorOverwritesTheUsersFiles) {
  RevertFixture f;
  const std::string own = f.dir.str("own.png");
  write_text(own, "the user's own picture");
  const auto own_bytes = read_bytes(own);
  const auto own_identity = entry_identity(own.c_str());
  const auto other_identity = entry_identity(f.paths[2].c_str());
  struct Case {
    const char* name;
    BackupEntry entry;
    std::string error;
  };
  const Case cases[] = {
      {"created entry with the hash of the user's file",
       {own, created_marker(own_bytes)},
       own + " was not recorded as the file the batch run created, and is kept"},
      {"created entry with another file's identity",
       {own, created_marker(own_bytes), other_identity},
       own + " was changed after the batch run created it, and is kept"},
      {"the user's file paired with another file's backup",
       {own, f.entries[1].backup_name},
       own + " was not recorded as the file the batch run wrote, and is kept"},
      {"paired with another file's backup and identity",
       {own, f.entries[1].backup_name, other_identity},
       own + " was changed after the batch run wrote it, and is kept"},
      {"a file that is gone",
       {f.dir.str("gone.png"), f.entries[1].backup_name, own_identity},
       f.dir.str("gone.png") + " is gone, and is not made again"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(batch_manifest_path(f.ws), batch_manifest_text(std::vector{c.entry}));
    auto result = batch_revert_body(f.ws);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, (BatchRevertResult{0, 1, {c.error}}));
    EXPECT_EQ(read_bytes(own), own_bytes);
    EXPECT_FALSE(fs::exists(f.dir.path() / "gone.png"));
    EXPECT_FALSE(fs::exists(batch_manifest_path(f.ws))) << "nothing a later revert could do";
  }
}

// 100,001 entries against the 4 files their folders hold. The revert is refused before anything is
// touched.
TEST(BatchRevert, AManifestListingMoreFilesThanItsFoldersHoldIsRefusedAtOnce) {
  RevertFixture f;
  // 100,000 files that are not there, each with a backup that is: a revert would
  // have made every one of them.
  std::string manifest = "{\n";
  for (int i = 0; i < 100000; ++i)
    manifest += "  " + json_string_text(f.dir.str("missing" + std::to_string(i) + ".png")) + ": \"" +
                f.entries[0].backup_name + "\",\n";
  manifest += "  " + json_string_text(f.paths[0]) + ": \"" + manifest_value(f.entries[0]) + "\"\n}";
  write_text(batch_manifest_path(f.ws), manifest);
  // Made beforehand so the lock file the revert creates is already in the snapshot, and the two
  // snapshots can compare equal.
  write_text(f.dir.path() / ".quarvel" / "batch.lock", "");  // the revert's own lock, taken first
  const auto before = tree_snapshot(f.dir.path());
  auto result = batch_revert_body(f.ws);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            AppError::processing("The batch manifest " + batch_manifest_path(f.ws).string() +
                                 " lists 100001 files in folders that hold 4: it is no record of a batch run here, "
                                 "and nothing was reverted"));
  EXPECT_EQ(tree_snapshot(f.dir.path()), before);
}

// A manifest that is absent, not a file, not UTF-8, or not valid JSON fails the whole revert. Only
// an absent manifest leaves nothing behind; every other kind stays on disk.
TEST(BatchRevert, FailsWholeOnlyWithoutAReadableManifest) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> arrange;
    std::string error;  // display text, with {} for the manifest's path; a trailing "*" matches any rest
    bool manifest_kept;
  };
  const Case cases[] = {
      {"no manifest", [](const std::string&) {}, "Processing error: No batch manifest found. Nothing to revert.",
       false},
      {"manifest is a folder", [](const std::string& ws) { fs::create_directory(batch_manifest_path(ws)); },
       "IO error: {}: Is a directory (os error 21)", true},
      {"manifest not UTF-8", [](const std::string& ws) { write_text(batch_manifest_path(ws), "{\"a\xff\": \"b\"}"); },
       "IO error: {}: stream did not contain valid UTF-8", true},
      {"manifest not an object of strings",
       [](const std::string& ws) { write_text(batch_manifest_path(ws), R"({"a": ["b"]})"); },
       "JSON error: invalid type: sequence, expected a string at line 1 column 7", true},
      {"manifest with trailing text", [](const std::string& ws) { write_text(batch_manifest_path(ws), "{} {}"); },
       "JSON error: *", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_workspace(dir.path());
    c.arrange(dir.str());
    auto result = batch_revert_body(dir.str());
    ASSERT_FALSE(result);
    std::string text = app_error_display(result.error());
    // fmt::runtime is needed because the pattern is not a compile-time constant. "{}" becomes the
    // manifest path, and a trailing "*" turns the check into a prefix match.
    const std::string error = fmt::format(fmt::runtime(c.error), batch_manifest_path(dir.str()).string());
    if (error.ends_with("*"))
      EXPECT_TRUE(text.starts_with(error.substr(0, error.size() - 1))) << text;
    else
      EXPECT_EQ(text, error);
    EXPECT_EQ(fs::exists(batch_manifest_path(dir.str())), c.manifest_kept);
    EXPECT_EQ(batch_manifest_exists(dir.str()), c.manifest_kept);
  }
}

// An empty list is written as "{}". Reverting it returns zero counts and removes the manifest, so
// the second revert reports that none was found.
TEST(BatchRevert, AnEmptyManifestRevertsNothingAndASecondRevertFindsNone) {
  TempDir dir;
  make_workspace(dir.path());
  ASSERT_TRUE(write_batch_manifest(dir.str(), {}));
  EXPECT_EQ(read_text(batch_manifest_path(dir.str())), "{}");
  auto first = batch_revert_body(dir.str());
  ASSERT_TRUE(first);
  EXPECT_EQ(batch_revert_result_json(*first), R"({"reverted":0,"failed":0,"errors":[]})");
  auto second = batch_revert_body(dir.str());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), AppError::processing("No batch manifest found. Nothing to revert."));
}

}  // namespace
}  // namespace quarvel
