// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/batch_bodies.h"

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "engine/image/image_io.h"
#include "workspace/batch_manifest.h"
#include "workspace/file_hash.h"
#include "../workspace/batch_fixtures.h"
#include "../jpeg_file.h"

namespace quarvel {
namespace {

using namespace batch_fixtures;
namespace fs = std::filesystem;

// One emitted event: its name, and its payload parsed from the JSON text the run sent.
struct Event {
  std::string name;
  nlohmann::json payload;
};

// Runs a batch and records its events; `hook` sees each event as it is sent.
struct Recorder {
  // In the order the run emitted them, across every run() call on this recorder.
  std::vector<Event> events;
  std::function<void(const Event&)> hook;
  // Copied into the job unchanged, so a test can run a file's work at once or hold it back.
  std::function<void(std::function<void()>)> start_work;  // the run's default when empty

  // Builds a BatchJob from the arguments and runs it; the default cancel flag starts false and
  // nothing else holds it, so such a run is never cancelled.
  void run(std::vector<std::string> paths, std::optional<std::string> workspace, BatchSteps steps,
           std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false)) {
    BatchJob job;
    // The event is stored before the hook runs, so a hook that calls summary() sees this event as
    // the last line.
    job.emit = [this](std::string_view name, std::string payload) {
      // Parsing here means a payload that is not JSON throws inside emit.
      events.push_back({std::string(name), nlohmann::json::parse(payload)});
      if (hook) hook(events.back());
    };
    // The total is read before the paths are moved out, since the moved-from vector is not relied
    // on.
    job.total = paths.size();
    job.paths = std::move(paths);
    job.workspace_path = std::move(workspace);
    job.steps = steps;
    job.cancel = std::move(cancel);
    job.start_work = start_work;
    // The tests read the recorded events right after this returns, so the run's events are all
    // emitted by then.
    batch_process_body(std::move(job));
  }

  // "processing 0/3", "error 1/3", "complete 1 1 false"
  std::vector<std::string> summary() const {
    // Any event not named batch-progress is read as a completion payload with processed, failed
    // and cancelled.
    std::vector<std::string> out;
    for (const auto& e : events) {
      if (e.name == "batch-progress")
        out.push_back(fmt::format("{} {}/{}", e.payload["status"].get<std::string>(), e.payload["index"].get<int>(),
                                  e.payload["total"].get<int>()));
      else
        out.push_back(fmt::format("complete {} {} {}", e.payload["processed"].get<int>(),
                                  e.payload["failed"].get<int>(), e.payload["cancelled"].get<bool>()));
    }
    return out;
  }
};

// Steps with only the alpha cut-offs set; the test art is chosen so that these change its bytes.
BatchSteps alpha_steps() {
  BatchSteps steps;
  steps.alpha = AlphaSettings{10, 200, 254};
  return steps;
}
const BatchSteps kAlphaOnly = alpha_steps();

// The backup name comes from the SHA-256 hex of the bytes, so equal originals get equal names.
std::string backup_of(const std::vector<std::uint8_t>& bytes) { return backup_name(sha256_hex(bytes)); }

// The manifest's entries by path.
std::map<std::string, BackupEntry> manifest_entries_on_disk(const std::string& workspace) {
  auto text = read_text(batch_manifest_path(workspace));
  auto manifest = read_batch_manifest(text);
  // EXPECT rather than ASSERT: a manifest that does not parse reports its text and yields an empty
  // map, and the test goes on.
  EXPECT_TRUE(manifest) << text;
  std::map<std::string, BackupEntry> entries;
  // value_or gives an empty map when reading failed, so the loop then adds nothing.
  for (const auto& [path, value] : manifest.value_or(std::map<std::string, std::string>{}))
    entries.emplace(path, manifest_entry(path, value));
  return entries;
}

// The backup name of each path the manifest lists; the identities of the files
// written are checked where they matter.
std::map<std::string, std::string> manifest_on_disk(const std::string& workspace) {
  std::map<std::string, std::string> backups;
  // Only the backup name is kept; the written identity is dropped here.
  for (const auto& [path, entry] : manifest_entries_on_disk(workspace)) backups.emplace(path, entry.backup_name);
  return backups;
}

// The names of the entries of `dir`.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  // Only the folder's direct entries, by file name, so a new file beside the inputs or a leftover
  // temporary one shows up.
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Files "a.png", "b.png", … in a workspace: the listed kinds are "art" (an image that
// alpha cut-offs change) and "bad" (bytes that no decoder takes).
struct Folder {
  // Holds the folder for the Folder's lifetime; every path below lies in it.
  TempDir dir;
  std::vector<std::string> paths;
  // The bytes of each file as written, read back so later checks compare exact bytes.
  std::vector<std::vector<std::uint8_t>> originals;

  // With workspace false the folder has no state folder, and runs given it have no manifest or
  // cache.
  explicit Folder(const std::vector<std::string>& kinds, bool workspace = true) {
    if (workspace) make_workspace(dir.path());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      // Files are named by index: kind 0 is "a.png", kind 1 "b.png", and so on.
      std::string path = dir.str(std::string(1, char('a' + i)) + ".png");
      if (kinds[i] == "bad")
        write_text(path, "not an image at all");
      else
        EXPECT_TRUE(save_image(upscale(native_art(6, 5, 7 + i), 3), path));
      paths.push_back(path);
      originals.push_back(read_bytes(path));
    }
  }
};

// Each case sets which files fail, whether there is a workspace and when the page cancels, and
// checks the events, the manifest, the cache and which files changed.
TEST(BatchRun, EventsManifestAndFilesFollowTheRunsEnding) {
  struct Case {
    const char* name;
    std::vector<std::string> kinds;
    bool workspace;
    std::string cancel_at;  // the event at which the page cancels; "start": before the run
    std::vector<std::string> events;
    std::set<int> backed_up;  // indexes listed in the manifest
    std::set<int> changed;    // indexes whose file was overwritten
  };
  // In the summaries the number after the status is the file's index and then the total;
  // "complete" lines give processed, failed and cancelled.
  const Case cases[] = {
      {"normal run",
       {"art", "art"},
       true,
       "",
       {"processing 0/2", "done 0/2", "processing 1/2", "done 1/2", "complete 2 0 false"},
       {0, 1},
       {0, 1}},
      {"failed file",
       {"art", "bad", "art"},
       true,
       "",
       {"processing 0/3", "done 0/3", "processing 1/3", "error 1/3", "processing 2/3", "done 2/3",
        "complete 2 1 false"},
       {0, 2},
       {0, 2}},
      {"every file failed",
       {"bad", "bad"},
       true,
       "",
       {"processing 0/2", "error 0/2", "processing 1/2", "error 1/2", "complete 0 2 false"},
       {},
       {}},
      {"cancelled after the first file",
       {"art", "art", "art"},
       true,
       "done 0/3",
       {"processing 0/3", "done 0/3", "cancelled 1/3", "complete 1 0 true"},
       {0},
       {0}},
      {"cancel during the last file leaves it as it is",
       {"art", "art"},
       true,
       "processing 1/2",
       {"processing 0/2", "done 0/2", "processing 1/2", "cancelled 1/2", "complete 1 0 true"},
       {0},
       {0}},
      {"cancelled before the first file", {"art"}, true, "start", {"cancelled 0/1", "complete 0 0 true"}, {}, {}},
      {"empty list", {}, true, "", {"complete 0 0 false"}, {}, {}},
      {"no workspace",
       {"art", "bad"},
       false,
       "",
       {"processing 0/2", "done 0/2", "processing 1/2", "error 1/2", "complete 1 1 false"},
       {},
       {0}},
  };
  // Each case gets a fresh folder, so nothing carries over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder(c.kinds, c.workspace);
    const std::string ws = folder.dir.str();
    // A previous run's manifest entry is seeded so each case can check that it survives.
    if (c.workspace) write_text(batch_manifest_path(ws), R"({"/old": "0123456789abcdef_original.png"})");
    // For "start" the flag is already set, so the run reports "cancelled 0/1" without processing
    // anything.
    auto cancel = std::make_shared<std::atomic<bool>>(c.cancel_at == "start");
    Recorder recorder;
    std::string manifest_at_complete;
    // The cancel is set right after the named event is emitted: with "done 0/3" the first file is
    // finished and the run then reports "cancelled 1/3" instead of processing the second.
    recorder.hook = [&](const Event& e) {
      if (recorder.summary().back() == c.cancel_at) cancel->store(true);
      // The manifest is read at the moment "batch-complete" is sent, to see whether it was written
      // before or after that event.
      if (e.name == "batch-complete" && c.workspace) manifest_at_complete = read_text(batch_manifest_path(ws));
    };
    recorder.run(folder.paths, c.workspace ? std::optional(ws) : std::nullopt, kAlphaOnly, cancel);
    EXPECT_EQ(recorder.summary(), c.events);

    // The previous run's entry stays, so that it can still be reverted.
    std::map<std::string, std::string> expected = {{"/old", "0123456789abcdef_original.png"}};
    // The expected manifest is the seeded entry plus, for each backed-up index, its path mapped to
    // the backup name of its original bytes.
    for (int i : c.backed_up) expected[folder.paths[i]] = backup_of(folder.originals[i]);
    if (c.workspace) {
      EXPECT_EQ(manifest_on_disk(ws), expected);
      // Each file overwritten is listed as the file the run wrote.
      const auto entries = manifest_entries_on_disk(ws);
      // entry_identity of the file as it is after the run must equal the identity recorded as
      // written.
      for (int i : c.changed)
        EXPECT_EQ(entries.at(folder.paths[i]).written, entry_identity(folder.paths[i].c_str())) << i;
      // A normal ending writes the manifest before "batch-complete"; a cancel
      // writes it after, so the page still sees the old one then (the run's record
      // is in its journal meanwhile).
      const bool cancelled = recorder.events.back().payload["cancelled"].get<bool>();
      if (!cancelled)
        EXPECT_EQ(manifest_at_complete, read_text(batch_manifest_path(ws)));
      else
        EXPECT_EQ(manifest_at_complete, R"({"/old": "0123456789abcdef_original.png"})");
      // In every workspace case, cancelled or not, the journal is gone once the run has ended.
      EXPECT_FALSE(fs::exists(batch_cache_dir(ws) / kBatchJournalName));
      // Each backup in the cache holds exactly the original bytes of its file.
      for (int i : c.backed_up)
        EXPECT_EQ(read_bytes(batch_cache_dir(ws) / expected[folder.paths[i]]), folder.originals[i]);
      if (c.backed_up.empty()) {
        EXPECT_EQ(read_text(batch_manifest_path(ws)), R"({"/old": "0123456789abcdef_original.png"})")
            << "a run that changed nothing leaves the manifest as it was";
      }
    } else {
      // A run without a workspace creates no state folder in the folder it works in.
      EXPECT_FALSE(fs::exists(folder.dir.path() / ".quarvel"));
    }
    // A file's bytes differ from its original exactly when its index is listed as changed.
    for (std::size_t i = 0; i < folder.paths.size(); ++i)
      EXPECT_EQ(read_bytes(folder.paths[i]) != folder.originals[i], c.changed.contains(int(i))) << i;
  }
}

TEST(BatchRun, PayloadsKeepTheirKeyOrderAndCarryTheErrorText) {
  // One file no decoder takes: its events are "processing", "error" and the completion.
  Folder folder({"bad"});
  Recorder recorder;
  // Empty steps are enough here, since the file fails while it is being loaded.
  recorder.run(folder.paths, folder.dir.str(), {});
  ASSERT_EQ(recorder.events.size(), 3u);
  // Keys come out in a fixed order and a missing error is null; the path C:\a.png appears with its
  // backslash escaped as two.
  EXPECT_EQ(batch_progress_json({0, 1, "C:\\a.png", "processing", {}}),
            R"({"index":0,"total":1,"current_file":"C:\\a.png","status":"processing","error":null})");
  EXPECT_EQ(batch_complete_json({3, 1, true}), R"({"processed":3,"failed":1,"cancelled":true})");
  // events[1] is the error event, whose text names the path that failed to load and then the
  // decoder's reason.
  auto error = recorder.events[1].payload["error"].get<std::string>();
  EXPECT_TRUE(error.starts_with("Processing error: Failed to load " + folder.paths[0] + ": ")) << error;
}

// emit throws on every call, yet both files are processed and listed in the manifest, so a failed
// send does not end the run.
TEST(BatchRun, AnEventThatCannotBeSentDoesNotStopTheRun) {
  Folder folder({"art", "art"});
  BatchJob job;
  job.emit = [](std::string_view, std::string) { throw std::runtime_error("window gone"); };
  job.paths = folder.paths;
  job.total = 2;
  job.workspace_path = folder.dir.str();
  job.steps = kAlphaOnly;
  job.cancel = std::make_shared<std::atomic<bool>>(false);
  batch_process_body(std::move(job));
  for (std::size_t i = 0; i < 2; ++i) EXPECT_NE(read_bytes(folder.paths[i]), folder.originals[i]);
  EXPECT_EQ(manifest_on_disk(folder.dir.str()).size(), 2u);
}

// In a workspace a file is overwritten only after its original is safe in the cache.
TEST(BatchRun, AFileWhoseBackupFailsIsNotOverwritten) {
  // What a case's arrange step returns: which path to run first, in which workspace, and how its
  // error text begins.
  struct Arranged {
    std::string first;         // the path to run first
    std::string ws;            // the workspace to run in
    std::string error_prefix;  // of its error
  };
  struct Case {
    const char* name;
    std::function<Arranged(Folder&)> arrange;
    // Whether the second, untouched file still succeeds once the first has failed.
    bool second_file_done;
  };
  // The path in the cache where the first file's backup would be written.
  auto backup_path = [](Folder& f) { return (batch_cache_dir(f.dir.str()) / backup_of(f.originals[0])).string(); };
  const Case cases[] = {
      {"no cache folder",
       [](Folder& f) {
         // Without the cache folder no backup can be written, so both files fail.
         fs::remove_all(f.dir.path() / ".quarvel" / "cache");
         return Arranged{f.paths[0], f.dir.str(),
                         "IO error: " + f.dir.str(".quarvel/cache") + ": No such file or directory (os error 2)"};
       },
       false},
      {"backup name taken by a folder",
       [&](Folder& f) {
         // A folder at the backup's name makes the backup write fail with "Is a directory".
         fs::create_directory(backup_path(f));
         return Arranged{f.paths[0], f.dir.str(), "IO error: " + backup_path(f) + ": Is a directory (os error 21)"};
       },
       true},
      {"backup name taken by other bytes",
       [&](Folder& f) {
         // Another file whose hash shares the first 16 digits, or damage: never replaced.
         write_text(backup_path(f), "colliding bytes");
         return Arranged{f.paths[0], f.dir.str(),
                         "IO error: The backup " + backup_path(f) + " already exists with other content; " +
                             f.paths[0] + " is left untouched"};
       },
       true},
      {"file cannot be hashed",
       [](Folder& f) {
         // A folder named like an image cannot be read for hashing, so it fails before any backup
         // is made.
         fs::create_directory(f.dir.path() / "folder.png");
         return Arranged{f.dir.str("folder.png"), f.dir.str(),
                         "IO error: " + f.dir.str("folder.png") + ": Is a directory (os error 21)"};
       },
       true},
      {"file is a symbolic link",
       [](Folder& f) {
         // A link to the first file is refused with the symbolic-link loop error text rather than
         // followed.
         fs::create_symlink(f.paths[0], f.dir.path() / "link.png");
         return Arranged{f.dir.str("link.png"), f.dir.str(),
                         "IO error: " + f.dir.str("link.png") + ": Too many levels of symbolic links (os error 40)"};
       },
       true},
      {"file outside the workspace",
       [](Folder& f) {
         // The run's workspace is the "ws" subfolder, so both files lie outside it and both fail.
         make_workspace(f.dir.path() / "ws");
         return Arranged{f.paths[0], f.dir.str("ws"), "Invalid parameter: "};
       },
       false},
      {"file inside the state folder",
       [](Folder& f) {
         // A copy placed inside the workspace's cache folder is refused as an input.
         auto inside = (f.dir.path() / ".quarvel" / "cache" / "x.png").string();
         fs::copy_file(f.paths[0], inside);
         return Arranged{inside, f.dir.str(), "Invalid parameter: "};
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder({"art", "art"});
    // arrange runs before anything is measured, so "before" and "backup_before" reflect its
    // changes.
    auto [first, ws, error_prefix] = c.arrange(folder);
    // A path that is not a regular file, such as a folder or a link's target check, has no bytes
    // to compare.
    auto before = fs::is_regular_file(first) ? read_bytes(first) : std::vector<std::uint8_t>{};
    // A backup that was there stays as it was.
    const std::string backup = backup_path(folder);
    // An empty string means no backup was there, and the check below is then skipped.
    const auto backup_before = fs::is_regular_file(backup) ? read_text(backup) : "";
    Recorder recorder;
    recorder.run({first, folder.paths[1]}, ws, kAlphaOnly);
    // Five events: processing and error for the first file, processing and a status for the
    // second, then the completion.
    ASSERT_EQ(recorder.events.size(), 5u);
    EXPECT_EQ(recorder.events[1].payload["status"], "error");
    EXPECT_TRUE(recorder.events[1].payload["error"].get<std::string>().starts_with(error_prefix))
        << recorder.events[1].payload;
    if (fs::is_regular_file(first)) {
      EXPECT_EQ(read_bytes(first), before);
    }
    if (!backup_before.empty()) {
      EXPECT_EQ(read_text(backup), backup_before);
    }
    if (fs::exists(batch_manifest_path(ws))) {
      // Only checked when a manifest exists: a file left as it was must never appear in it.
      EXPECT_FALSE(manifest_on_disk(ws).contains(first)) << "a file left as it is is not listed";
    }
    // The run goes on with the next file.
    EXPECT_EQ(recorder.events[3].payload["status"], c.second_file_done ? "done" : "error");
    // "failed" counts the first file, plus the second when it failed as well.
    EXPECT_EQ(recorder.events[4].payload["failed"], c.second_file_done ? 1 : 2);
  }
}

// A write-back that fails leaves the input as it was, with the error text that
// save_image gives and no temporary file beside it; the run goes on.
TEST(BatchRun, AFailedWriteBackLeavesTheInputAndReportsTheSaveError) {
  struct Case {
    const char* name;
    bool workspace;
    bool size_limit;  // the file-size limit stands in for a full disk
  };
  const Case cases[] = {
      {"format that cannot hold the result, its PNG's name taken, in a workspace", true, false},
      {"format that cannot hold the result, its PNG's name taken, no workspace", false, false},
      {"write cut short", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder({"art", "art"}, c.workspace);
    const std::string ws = folder.dir.str();
    std::string first = folder.paths[0], expected_error;
    // The two write-back failures: a PNM whose PNG name is taken, or a file-size limit that cuts
    // the write short.
    if (!c.size_limit) {
      // Three-pixel PNM: it loads, but its result can only go to a new PNG beside
      // it, whose name is taken.
      first = folder.dir.str("tiny.ppm");
      // A P6 header for 3 by 1 pixels followed by 9 bytes, three for each of the 3 pixels.
      write_text(first, std::string("P6\n3 1\n255\n") + std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90", 9));
      write_text(folder.dir.str("tiny.png"), "taken");
      // Checking that it loads makes sure the error comes from writing the result, not from
      // decoding.
      auto image = load_image(first);
      ASSERT_TRUE(image) << image.error().message;
      expected_error = "IO error: " + folder.dir.str("tiny.png") +
                       " already exists: the result goes to a new PNG of that name beside the original, and no "
                       "file is replaced";
    } else {
      // The backup is there already and the manifest is small: only the write-back
      // outgrows the limit.
      fs::copy_file(first, batch_cache_dir(ws) / backup_of(folder.originals[0]));
      expected_error = "Image error: File too large (os error 27)";
    }
    const auto before = read_bytes(first);
    auto names_in_folder = [&] { return names_in(folder.dir.path()); };
    const auto names_before = names_in_folder();

    Recorder recorder;
    struct rlimit saved_limit{};
    // SIGXFSZ is ignored so that writing past the file-size limit fails with "File too large" (os
    // error 27) instead of ending the process.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    if (c.size_limit) {
      // Room for the manifest, not for the processed image.
      const std::vector<BackupEntry> listed = {{first, backup_of(folder.originals[0])}};
      // The limit is the size of a manifest that lists the first file, so that manifest can still
      // be written.
      const auto limit = batch_manifest_text(listed).size();
      RgbaImage processed = *load_image(first);
      apply_batch_steps(processed, kAlphaOnly);
      // The encoded result must exceed the limit, or the write-back would not fail.
      ASSERT_GT(encode_image(processed, first)->size(), limit);
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
      struct rlimit small = saved_limit;
      small.rlim_cur = limit;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
      // Only the first file runs under the limit; the limit is restored before the second file's
      // run.
      recorder.run({first}, ws, kAlphaOnly);
      ::setrlimit(RLIMIT_FSIZE, &saved_limit);
      // A run of its own, so summary().back() is this run's "complete 1 0 false".
      recorder.run({folder.paths[1]}, ws, kAlphaOnly);
    } else {
      recorder.run({first, folder.paths[1]}, c.workspace ? std::optional(ws) : std::nullopt, kAlphaOnly);
    }
    ::signal(SIGXFSZ, old_handler);

    ASSERT_GE(recorder.events.size(), 3u);
    EXPECT_EQ(recorder.events[1].payload["status"], "error");
    // The exact text save_image gives for this failure is passed through unchanged.
    EXPECT_EQ(recorder.events[1].payload["error"], expected_error);
    EXPECT_EQ(read_bytes(first), before);
    // The folder's names are the same as before, so no temporary or partial file was left beside
    // the input.
    EXPECT_EQ(names_in_folder(), names_before);
    // The next file is written back (under the size limit in a run of its own).
    EXPECT_EQ(recorder.summary().back(), c.size_limit ? "complete 1 0 false" : "complete 1 1 false");
    EXPECT_NE(read_bytes(folder.paths[1]), folder.originals[1]);
  }
}

// At each "done" event the journal on disk already records that file, first listed and then listed
// as written.
TEST(BatchRun, TheJournalOnDiskListsEachFileBeforeItIsOverwritten) {
  Folder folder({"art", "art", "art"});
  const std::string ws = folder.dir.str();
  Recorder recorder;
  std::vector<std::size_t> listed_at_done;
  recorder.hook = [&](const Event& e) {
    if (e.payload.contains("status") && e.payload["status"] == "done") {
      // Listed, and then listed as the file written, before it was overwritten.
      auto journal = read_batch_journal(read_text(batch_cache_dir(ws) / kBatchJournalName));
      std::size_t index = e.payload["index"];
      const std::string& path = folder.paths[index];
      // The last journal entry names the file, the backup of its original, and the identity of the
      // file as written.
      EXPECT_EQ(journal.back(), (BackupEntry{path, backup_of(folder.originals[index]), entry_identity(path.c_str())}));
      listed_at_done.push_back(journal.size());
    }
  };
  recorder.run(folder.paths, ws, kAlphaOnly);
  // Each file adds two journal entries, so after files 0, 1 and 2 it holds 2, 4 and 6.
  EXPECT_EQ(listed_at_done, (std::vector<std::size_t>{2, 4, 6}));
  // At the end the manifest holds them all, and the journal is gone.
  EXPECT_EQ(manifest_on_disk(ws).size(), 3u);
  EXPECT_FALSE(fs::exists(batch_cache_dir(ws) / kBatchJournalName));
}

TEST(BatchRun, AFileWithALongNameIsSavedProcessedAndReverted) {
  Folder folder({});
  // A 246-character stem plus ".png" gives a 250-byte name, which the run, the backup and the
  // revert must all handle.
  const std::string path = folder.dir.str(std::string(246, 'n') + ".png");  // 250 bytes
  ASSERT_TRUE(save_image(upscale(native_art(6, 5, 1), 3), path));
  const auto original = read_bytes(path);
  Recorder recorder;
  recorder.run({path}, folder.dir.str(), kAlphaOnly);
  EXPECT_EQ(recorder.summary().back(), "complete 1 0 false");
  EXPECT_NE(read_bytes(path), original);
  auto reverted = batch_revert_body(folder.dir.str());
  ASSERT_TRUE(reverted) << reverted.error().message;
  // One file reverted, none left behind, and no messages.
  EXPECT_EQ(*reverted, (BatchRevertResult{1, 0, {}}));
  EXPECT_EQ(read_bytes(path), original);
  // After a full revert the manifest is removed.
  EXPECT_FALSE(batch_manifest_exists(folder.dir.str()));
}

// A journal from a run that stopped early becomes the manifest before the next run processes any
// file.
TEST(BatchRun, TheNextRunFirstMakesTheManifestOfAJournalLeftBehind) {
  Folder folder({"art"});
  const std::string ws = folder.dir.str();
  const std::vector<BackupEntry> left = {{"/w/x.png", "0123456789abcdef_original.png"}};
  // The journal line is a JSON array of a path and a backup name, the same pair as "left".
  write_text(batch_cache_dir(ws) / kBatchJournalName, "[\"/w/x.png\",\"0123456789abcdef_original.png\"]\n");
  Recorder recorder;
  std::string manifest_at_start;
  recorder.hook = [&](const Event& e) {
    // value() with a default is used since the completion payload has no "status" key.
    if (e.payload.value("status", "") == "processing") manifest_at_start = read_text(batch_manifest_path(ws));
  };
  recorder.run(folder.paths, ws, kAlphaOnly);
  // The manifest read at the first "processing" already lists the journal's entry.
  EXPECT_EQ(manifest_at_start, batch_manifest_text(left));
  EXPECT_EQ(manifest_on_disk(ws),
            (std::map<std::string, std::string>{{"/w/x.png", "0123456789abcdef_original.png"},
                                                {folder.paths[0], backup_of(folder.originals[0])}}));
}

TEST(BatchRun, AFileMetTwiceKeepsItsFirstBackupSoRevertRestoresTheOriginal) {
  Folder folder({"art"});
  const std::string ws = folder.dir.str();
  // The path goes through "." and "sub/..", so it names a.png a third time once "sub" exists.
  const std::string alias = (folder.dir.path() / "." / "sub" / ".." / "a.png").string();
  // "sub" must exist when the run resolves the path, or "sub/.." could not be followed.
  fs::create_directory(folder.dir.path() / "sub");
  // Processing twice changes the bytes twice: alpha cut-offs, then an outline.
  BatchSteps steps = kAlphaOnly;
  steps.outline = OutlineSettings{{1, 2, 3, 255}, Connectivity::Four, 1, 0};
  Recorder recorder;
  // The same file is met three times: twice by the same path and once through the alias.
  recorder.run({folder.paths[0], folder.paths[0], alias}, ws, steps);
  EXPECT_EQ(recorder.summary().back(), "complete 3 0 false");
  auto manifest = manifest_on_disk(ws);
  // A single entry, keyed by the plain path, whose backup is that of the untouched original.
  EXPECT_EQ(manifest, (std::map<std::string, std::string>{{folder.paths[0], backup_of(folder.originals[0])}}));
  ASSERT_NE(read_bytes(folder.paths[0]), folder.originals[0]);
  auto reverted = batch_revert_body(ws);
  ASSERT_TRUE(reverted);
  EXPECT_EQ(reverted->reverted, 1u);
  EXPECT_EQ(read_bytes(folder.paths[0]), folder.originals[0]);
}

TEST(BatchRun, DownscaleSamplesOnlyImagesJudgedUpscaled) {
  const RgbaImage art = native_art(16, 12, 3);
  // Drops the first `left` columns and `top` rows of an image.
  auto crop = [](const RgbaImage& image, std::uint32_t left, std::uint32_t top) {
    RgbaImage out(image.width - left, image.height - top);
    for (std::uint32_t y = 0; y < out.height; ++y)
      for (std::uint32_t x = 0; x < out.width; ++x) out.set(x, y, image.get(x + left, y + top));
    return out;
  };
  // Noise, which is not judged upscaled.
  RgbaImage native = noise(40, 30, 11);
  // 8 by 6 art scaled by 4 gives 32 by 24, placed at (9, 13) on a 70 by 60 transparent canvas.
  RgbaImage padded(70, 60);  // upscaled art in the middle of a transparent canvas
  RgbaImage small = upscale(native_art(8, 6, 5), 4);
  for (std::uint32_t y = 0; y < small.height; ++y)
    for (std::uint32_t x = 0; x < small.width; ++x) padded.set(x + 9, y + 13, small.get(x, y));
  struct Case {
    const char* name;
    RgbaImage input;
    RgbaImage expected;
  };
  const Case cases[] = {
      {"4x upscaled art", upscale(art, 4), art},
      // The grid starts 2 pixels in: only the whole blocks after it are sampled.
      {"5x art with a shifted grid", upscale(art, 5, 3), crop(art, 1, 1)},
      {"upscaled art on a transparent canvas", padded, native_art(8, 6, 5)},
      {"native art keeps its size", native, native},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RgbaImage image = c.input;
    BatchSteps steps;
    steps.downscale = true;
    // The return value should be true exactly when the step changed the image.
    EXPECT_EQ(apply_batch_steps(image, steps), !(image == c.input) || c.input.width != c.expected.width);
    EXPECT_EQ(image.width, c.expected.width);
    EXPECT_EQ(image.height, c.expected.height);
    // The result must match the expected pixels exactly, not only in size.
    EXPECT_TRUE(image == c.expected);
  }
}

// With downscale as the only step, images not judged upscaled are skipped whole, even when a trim
// would change them.
TEST(BatchRun, ImagesNotJudgedUpscaledAreLeftAsTheyAreWhenOnlyDownscaleIsAsked) {
  // A native sprite with a transparent border, which a trim would cut, and a sheet
  // of such frames: neither is touched, not even trimmed.
  RgbaImage sprite(16, 16);
  // 12 by 13 art placed at (2, 1) on a 16 by 16 canvas leaves a transparent border.
  const RgbaImage body = native_art(12, 13, 4);
  for (std::uint32_t y = 0; y < body.height; ++y)
    for (std::uint32_t x = 0; x < body.width; ++x) sprite.set(x + 2, y + 1, body.get(x, y));
  // Four 20 by 20 frames, tiled from the art, one every 32 pixels, starting 6 pixels into the
  // frame in each direction.
  RgbaImage sheet(128, 32);
  for (std::uint32_t frame = 0; frame < 4; ++frame)
    for (std::uint32_t y = 0; y < 20; ++y)
      for (std::uint32_t x = 0; x < 20; ++x) sheet.set(frame * 32 + 6 + x, 6 + y, body.get(x % 12, y % 13));
  TempDir dir;
  make_workspace(dir.path());
  const std::string ws = dir.str();
  const std::vector<std::pair<std::string, RgbaImage>> files = {{"native.png", sprite},
                                                                {"sheet.png", sheet},
                                                                {"upscaled.png", upscale(native_art(10, 8, 2), 4)}};
  std::vector<std::string> paths;
  std::vector<std::vector<std::uint8_t>> originals;
  for (const auto& [name, image] : files) {
    paths.push_back(dir.str(name));
    ASSERT_TRUE(save_image(image, paths.back()));
    originals.push_back(read_bytes(paths.back()));
  }

  struct Case {
    const char* name;
    BatchSteps steps;
    std::vector<std::string> events;
    std::set<int> changed;
  };
  BatchSteps downscale_only;
  downscale_only.downscale = true;
  BatchSteps downscale_and_alpha = kAlphaOnly;
  downscale_and_alpha.downscale = true;
  const Case cases[] = {
      {"downscale only",
       downscale_only,
       {"processing 0/3", "skipped 0/3", "processing 1/3", "skipped 1/3", "processing 2/3", "done 2/3",
        "complete 1 0 false"},
       {2}},
      {"no step at all",
       {},
       {"processing 0/3", "skipped 0/3", "processing 1/3", "skipped 1/3", "processing 2/3", "skipped 2/3",
        "complete 0 0 false"},
       {}},
      {"another step rewrites every file",
       downscale_and_alpha,
       {"processing 0/3", "done 0/3", "processing 1/3", "done 1/3", "processing 2/3", "done 2/3", "complete 3 0 false"},
       {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The files are restored to their originals so each case starts from the same bytes.
    for (std::size_t i = 0; i < paths.size(); ++i)
      write_text(paths[i], std::string(originals[i].begin(), originals[i].end()));
    // Removing the manifest makes each case a first run, so its manifest holds only its own files.
    fs::remove(batch_manifest_path(ws));  // each case a first run
    Recorder recorder;
    recorder.run(paths, ws, c.steps);
    EXPECT_EQ(recorder.summary(), c.events);
    std::map<std::string, std::string> listed;
    for (int i : c.changed) listed[paths[i]] = backup_of(originals[i]);
    if (listed.empty())
      EXPECT_FALSE(fs::exists(batch_manifest_path(ws))) << "a run that changed nothing writes no manifest";
    else
      EXPECT_EQ(manifest_on_disk(ws), listed);
    for (std::size_t i = 0; i < paths.size(); ++i)
      EXPECT_EQ(read_bytes(paths[i]) != originals[i], c.changed.contains(int(i))) << i;
    // When the sheet was rewritten, it still has its original 128 by 32 size.
    if (c.changed.contains(1)) {
      // With another step on, a native keeps its size: only the downscale's trim is gone.
      auto sheet_after = load_image(paths[1]);
      ASSERT_TRUE(sheet_after);
      EXPECT_EQ(std::pair(sheet_after->width, sheet_after->height), std::pair(128u, 32u));
    }
  }
}

// A workspace with JPEG photos of upscaled art, "a.jpg", "b.jpg", …
struct JpegFolder {
  TempDir dir;
  // Declared after dir, so dir is built first and this reads its path.
  std::string ws = dir.str();
  std::vector<std::string> jpegs;
  std::vector<std::string> pngs;
  std::vector<std::vector<std::uint8_t>> originals;

  explicit JpegFolder(std::size_t count, bool workspace = true) {
    if (workspace) make_workspace(dir.path());
    for (std::size_t i = 0; i < count; ++i) {
      const std::string stem(1, char('a' + i));
      jpegs.push_back(dir.str(stem + ".jpg"));
      pngs.push_back(dir.str(stem + ".png"));
      // JPEGs of 8 by 6 art scaled by 4 at quality 90; each file's art uses a different seed.
      originals.push_back(test_jpeg::jpeg_bytes(upscale(native_art(8, 6, 20 + i), 4), 90));
      write_text(jpegs.back(), std::string(originals.back().begin(), originals.back().end()));
    }
  }
};

TEST(BatchRun, AJpegsResultIsANewPngBesideItThatRevertRemoves) {
  JpegFolder folder(2);
  // b.png is taken: it is never replaced, and b.jpg fails alone.
  write_text(folder.pngs[1], "someone else's file");
  Recorder recorder;
  recorder.run(folder.jpegs, folder.ws, kAlphaOnly);
  // A JPEG's result goes to a new PNG beside it, reported as "written-as-png" instead of "done".
  EXPECT_EQ(recorder.summary(), (std::vector<std::string>{"processing 0/2", "written-as-png 0/2", "processing 1/2",
                                                          "error 1/2", "complete 1 1 false"}));
  EXPECT_EQ(recorder.events[3].payload["error"],
            "IO error: " + folder.pngs[1] +
                " already exists: the result goes to a new PNG of that name beside the original, and no file is "
                "replaced");
  // Neither JPEG input is changed.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(read_bytes(folder.jpegs[i]), folder.originals[i]) << i;
  EXPECT_EQ(read_text(folder.pngs[1]), "someone else's file");
  auto written = load_image(folder.pngs[0]);
  ASSERT_TRUE(written);
  // 32 by 24 is the JPEG's own size: the alpha step alone does not downscale.
  EXPECT_EQ(std::pair(written->width, written->height), std::pair(32u, 24u));
  // The manifest lists the new file by what was written, and no backup of a file left as it was.
  const auto manifest = manifest_on_disk(folder.ws);
  ASSERT_EQ(manifest.size(), 1u);
  // A created file is listed by a marker of the bytes written, not by a backup name.
  EXPECT_EQ(manifest.at(folder.pngs[0]), created_marker(read_bytes(folder.pngs[0])));

  auto reverted = batch_revert_body(folder.ws);
  ASSERT_TRUE(reverted);
  EXPECT_EQ(*reverted, (BatchRevertResult{1, 0, {}}));
  // The revert deletes the PNG the run created and leaves the taken b.png.
  EXPECT_FALSE(fs::exists(folder.pngs[0]));
  EXPECT_EQ(read_text(folder.pngs[1]), "someone else's file");
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(read_bytes(folder.jpegs[i]), folder.originals[i]) << i;
  EXPECT_FALSE(fs::exists(batch_manifest_path(folder.ws)));
}

TEST(BatchRun, ARevertKeepsACreatedPngThatWasChangedAndForgetsOneAlreadyGone) {
  JpegFolder folder(2);
  Recorder recorder;
  recorder.run(folder.jpegs, folder.ws, kAlphaOnly);
  EXPECT_EQ(recorder.summary().back(), "complete 2 0 false");
  // After the run, one created PNG is edited and the other is deleted.
  write_text(folder.pngs[0], "edited since");
  fs::remove(folder.pngs[1]);
  auto reverted = batch_revert_body(folder.ws);
  ASSERT_TRUE(reverted);
  // One file is counted reverted, and one file is kept, with the message telling the user it was
  // changed after the run.
  EXPECT_EQ(*reverted,
            (BatchRevertResult{1, 1, {folder.pngs[0] + " was changed after the batch run created it, and is kept"}}));
  EXPECT_EQ(read_text(folder.pngs[0]), "edited since");
  // Nothing a second revert could do: the manifest is gone.
  EXPECT_FALSE(fs::exists(batch_manifest_path(folder.ws)));
}

TEST(BatchRun, AJpegOutsideAWorkspaceGetsItsPngAndOneLeftAsItIsGetsNone) {
  // One JPEG in a folder with no workspace.
  JpegFolder folder(1, false);
  BatchSteps downscale_only;
  downscale_only.downscale = true;
  Recorder recorder;
  // A noisy photo is not judged upscaled: nothing is written for it.
  const auto photo = test_jpeg::jpeg_bytes(noise(40, 30, 3), 90);
  const std::string photo_path = folder.dir.str("photo.jpeg");
  write_text(photo_path, std::string(photo.begin(), photo.end()));
  recorder.run({folder.jpegs[0], photo_path}, std::nullopt, downscale_only);
  EXPECT_EQ(recorder.summary(), (std::vector<std::string>{"processing 0/2", "written-as-png 0/2", "processing 1/2",
                                                          "skipped 1/2", "complete 1 0 false"}));
  EXPECT_TRUE(fs::exists(folder.pngs[0]));
  EXPECT_FALSE(fs::exists(folder.dir.path() / "photo.png"));
  EXPECT_EQ(read_bytes(folder.jpegs[0]), folder.originals[0]);
  // No state folder is made, since there is no workspace.
  EXPECT_FALSE(fs::exists(folder.dir.path() / ".quarvel"));
}

// The user cancels while a file's work (decoding, steps, encoding) is under way: the
// run ends without waiting for it, and the work, finished later, writes nothing.
TEST(BatchRun, ACancelDuringAFilesWorkEndsTheRunAtOnceAndWritesNothingForIt) {
  struct Case {
    const char* name;
    bool workspace;
    // With JPEG inputs, the results go to new PNGs beside them.
    bool jpeg;  // results go to new PNGs beside the inputs
  };
  const Case cases[] = {
      {"workspace", true, false},
      {"no workspace", false, false},
      {"JPEGs in a workspace", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.workspace) make_workspace(dir.path());
    const std::string ws = dir.str();
    std::vector<std::string> paths;
    std::vector<std::vector<std::uint8_t>> originals;
    for (int i = 0; i < 3; ++i) {
      const RgbaImage art = upscale(native_art(8, 6, 30 + i), 4);
      // Files are named a, b and c, with a .jpg or .png extension.
      paths.push_back(dir.str(fmt::format("{}.{}", char('a' + i), c.jpeg ? "jpg" : "png")));
      if (c.jpeg) {
        auto bytes = test_jpeg::jpeg_bytes(art, 90);
        write_text(paths.back(), std::string(bytes.begin(), bytes.end()));
      } else {
        ASSERT_TRUE(save_image(art, paths.back()));
      }
      originals.push_back(read_bytes(paths.back()));
    }
    auto names_in_folder = [&] { return names_in(dir.path()); };
    // The folder's contents before the run, to check later that nothing extra was left.
    const auto names_before = names_in_folder();

    auto cancel = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> held;
    Recorder recorder;
    // The first file's work runs at once; the second's is held, and the cancel comes.
    recorder.start_work = [&](std::function<void()> work) {
      if (recorder.summary().back() == "processing 0/3") return work();
      held = std::move(work);
      cancel->store(true);
    };
    recorder.run(paths, c.workspace ? std::optional(ws) : std::nullopt, kAlphaOnly, cancel);
    // The run returned while the second file's work had not run, which proves it did not wait.
    ASSERT_TRUE(held) << "the run ended while the second file's work was still held";
    const std::string first_done = c.jpeg ? "written-as-png 0/3" : "done 0/3";
    EXPECT_EQ(recorder.summary(), (std::vector<std::string>{"processing 0/3", first_done, "processing 1/3",
                                                            "cancelled 1/3", "complete 1 0 true"}));
    const auto after_run = names_in_folder();
    // Running the held work now, after the run has ended, must write nothing.
    held();  // the work left behind ends now, its result dropped

    EXPECT_EQ(names_in_folder(), after_run) << "nothing is written after the run ended";
    for (int i = 1; i < 3; ++i) EXPECT_EQ(read_bytes(paths[i]), originals[i]) << i;
    std::set<std::string> expected_names = names_before;
    // For JPEGs, only the new a.png appears and a.jpg is unchanged; otherwise a.png itself was
    // overwritten.
    if (c.jpeg) {
      expected_names.insert("a.png");
      EXPECT_EQ(read_bytes(paths[0]), originals[0]);
    } else {
      EXPECT_NE(read_bytes(paths[0]), originals[0]);
    }
    EXPECT_EQ(names_in_folder(), expected_names);
    // Without a workspace there is no manifest, journal or revert to check.
    if (!c.workspace) continue;

    // The file written before the cancel is recorded, and the revert brings it back.
    EXPECT_FALSE(fs::exists(batch_cache_dir(ws) / kBatchJournalName));
    // The manifest lists the file that was written: the PNG beside a JPEG, or the input itself.
    const std::string written = c.jpeg ? png_path_beside(paths[0]) : paths[0];
    const auto manifest = manifest_on_disk(ws);
    ASSERT_EQ(manifest.size(), 1u);
    EXPECT_TRUE(manifest.contains(written));
    auto reverted = batch_revert_body(ws);
    ASSERT_TRUE(reverted) << reverted.error().message;
    EXPECT_EQ(*reverted, (BatchRevertResult{1, 0, {}}));
    // After the revert, every input holds its original bytes again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(read_bytes(paths[i]), originals[i]) << i;
    // The revert also removes any created PNG, so the folder's names are back to where they
    // started.
    EXPECT_EQ(names_in_folder(), names_before);
  }
}

// Two runs: the first changes a.png, and the second changes it again and also changes b.png.
TEST(BatchRun, ARunKeepsThePreviousRunRevertable) {
  Folder folder({"art", "art"});
  const std::string ws = folder.dir.str();
  BatchSteps outline = kAlphaOnly;
  outline.outline = OutlineSettings{{1, 2, 3, 255}, Connectivity::Four, 1, 0};
  Recorder first, second;
  first.run({folder.paths[0]}, ws, kAlphaOnly);
  // The second run changes the first run's file again, and another one.
  second.run({folder.paths[0], folder.paths[1]}, ws, outline);
  EXPECT_EQ(second.summary().back(), "complete 2 0 false");
  auto reverted = batch_revert_body(ws);
  ASSERT_TRUE(reverted) << reverted.error().message;
  // Both files are reverted to the originals from before the first run.
  EXPECT_EQ(*reverted, (BatchRevertResult{2, 0, {}}));
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(read_bytes(folder.paths[i]), folder.originals[i]) << i;
}

TEST(BatchRun, ACreatedPngARevertCannotReachStaysListedForTheNext) {
  TempDir dir;
  make_workspace(dir.path());
  fs::create_directory(dir.path() / "sub");
  const std::string jpeg = dir.str("sub/a.jpg"), png = dir.str("sub/a.png");
  const auto bytes = test_jpeg::jpeg_bytes(upscale(native_art(8, 6, 3), 4), 90);
  write_text(jpeg, std::string(bytes.begin(), bytes.end()));
  Recorder recorder;
  recorder.run({jpeg}, dir.str(), kAlphaOnly);
  ASSERT_TRUE(fs::exists(png));
  // Moving "sub" away puts the created PNG out of the revert's reach.
  fs::rename(dir.path() / "sub", dir.path() / "away");
  auto blocked = batch_revert_body(dir.str());
  ASSERT_TRUE(blocked);
  // Nothing is reverted, one file is not removed, and the message gives the missing folder's
  // error.
  EXPECT_EQ(*blocked,
            (BatchRevertResult{0, 1, {"Not removed: " + dir.str("sub") + ": No such file or directory (os error 2)"}}));
  // Once "sub" is back, a second revert reaches the PNG.
  fs::rename(dir.path() / "away", dir.path() / "sub");
  auto reverted = batch_revert_body(dir.str());
  ASSERT_TRUE(reverted);
  EXPECT_EQ(*reverted, (BatchRevertResult{1, 0, {}}));
  EXPECT_FALSE(fs::exists(png));
  EXPECT_EQ(read_bytes(jpeg), bytes);
}

TEST(BatchRun, AnInnerWorkspacesCacheIsNoInputAndALongNameIsNamedInItsError) {
  Folder folder({"art"});
  const std::string ws = folder.dir.str();
  make_workspace(folder.dir.path() / "inner");
  // A file in an inner workspace's cache, inside the outer workspace's folder.
  const std::string backup = folder.dir.str("inner/.quarvel/cache/0123456789abcdef_original.png");
  write_text(backup, read_text(folder.paths[0]));
  // A 300-character stem, longer than the system allows for one file name, so the run fails with
  // "File name too long" (os error 36).
  const std::string too_long = folder.dir.str(std::string(300, 'n') + ".png");
  Recorder recorder;
  // The outer workspace refuses the inner cache's file as lying outside it.
  recorder.run({backup}, ws, kAlphaOnly);
  recorder.run({too_long}, std::nullopt, kAlphaOnly);
  // Two single-file runs give three events each: processing, error and the completion.
  ASSERT_EQ(recorder.events.size(), 6u);
  EXPECT_EQ(recorder.events[1].payload["error"], "Invalid parameter: " + backup + " lies outside the workspace " + ws);
  EXPECT_EQ(recorder.events[4].payload["error"], "IO error: " + too_long + ": File name too long (os error 36)");
  // The inner cache's file keeps the bytes it was given.
  EXPECT_EQ(read_text(backup), read_text(folder.paths[0]));
}

}  // namespace
}  // namespace quarvel
