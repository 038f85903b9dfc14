// SPDX-License-Identifier: GPL-3.0-or-later
#include "workspace/batch_run.h"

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
#include "batch_fixtures.h"

namespace quarvel {
namespace {

using namespace batch_fixtures;
namespace fs = std::filesystem;

// One emitted event, with its name kept as given to emit and its payload parsed from JSON text so
// that tests can index its fields.
struct Event {
  std::string name;
  nlohmann::json payload;
};

// Runs a batch and records its events; `hook` sees each event as it is sent.
struct Recorder {
  // Every event of the run, in the order it was sent.
  std::vector<Event> events;
  // Called after the event is appended, so inside the hook events.back() is the current event and
  // summary() already includes it; the hook can then set the cancel flag in the middle of a run.
  std::function<void(const Event&)> hook;

  // Runs batch_process_body on this thread and returns only when the run has ended. Each call
  // makes a fresh cancel flag set to false unless the caller passes its own.
  void run(std::vector<std::string> paths, std::optional<std::string> workspace, BatchSteps steps,
           std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false)) {
    BatchJob job;
    // Each payload is parsed as JSON when it arrives, so a payload that is not valid JSON throws
    // inside emit.
    job.emit = [this](std::string_view name, std::string payload) {
      events.push_back({std::string(name), nlohmann::json::parse(payload)});
      if (hook) hook(events.back());
    };
    // total is taken from paths before paths is moved into the job; after the move the size of the
    // source vector is unspecified.
    job.total = paths.size();
    job.paths = std::move(paths);
    job.workspace_path = std::move(workspace);
    job.steps = steps;
    job.cancel = std::move(cancel);
    batch_process_body(std::move(job));
  }

  // "processing 0/3", "error 1/3", "complete 1 1 false"
  std::vector<std::string> summary() const {
    // Any event not named "batch-progress" is read as the completion event, so its payload must
    // have the processed, failed and cancelled keys.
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

// Only the alpha step is set; every other step keeps the BatchSteps default.
BatchSteps alpha_steps() {
  BatchSteps steps;
  steps.alpha = AlphaSettings{10, 200, 254};
  return steps;
}
// Built once and shared by every test that needs alpha-only processing.
const BatchSteps kAlphaOnly = alpha_steps();

// The cache name that a backup of these bytes gets: it is derived from the SHA-256 hex of the
// content, so files with identical content get the same name.
std::string backup_of(const std::vector<std::uint8_t>& bytes) { return backup_name(sha256_hex(bytes)); }

// A manifest that fails to parse records a non-fatal failure that shows the raw text, then yields
// an empty map, so the caller's own comparison also fails instead of the test stopping.
std::map<std::string, std::string> manifest_on_disk(const std::string& workspace) {
  auto text = read_text(batch_manifest_path(workspace));
  auto manifest = read_batch_manifest(text);
  EXPECT_TRUE(manifest) << text;
  return manifest.value_or(std::map<std::string, std::string>{});
}

// Files "a.png", "b.png", … in a workspace: the listed kinds are "art" (an image that
// alpha cut-offs change) and "bad" (bytes that no decoder takes).
struct Folder {
  TempDir dir;
  std::vector<std::string> paths;
  std::vector<std::vector<std::uint8_t>> originals;

  // With workspace false the folder is left without workspace state. Files are named by index, so
  // index 0 gives "a.png" and index 2 gives "c.png"; the third native_art argument is 7 + i, so
  // two art files differ in content and get different backup names.
  explicit Folder(const std::vector<std::string>& kinds, bool workspace = true) {
    if (workspace) make_workspace(dir.path());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      std::string path = dir.str(std::string(1, char('a' + i)) + ".png");
      if (kinds[i] == "bad")
        write_text(path, "not an image at all");
      else
        EXPECT_TRUE(save_image(upscale(native_art(6, 5, 7 + i), 3), path));
      paths.push_back(path);
      // originals are read back from disk, so later comparisons use exactly the bytes that were
      // written.
      originals.push_back(read_bytes(path));
    }
  }
};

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
  const Case cases[] = {
      {"normal run", {"art", "art"}, true, "",
       {"processing 0/2", "done 0/2", "processing 1/2", "done 1/2", "complete 2 0 false"}, {0, 1}, {0, 1}},
      {"failed file", {"art", "bad", "art"}, true, "",
       {"processing 0/3", "done 0/3", "processing 1/3", "error 1/3", "processing 2/3", "done 2/3",
        "complete 2 1 false"},
       {0, 1, 2}, {0, 2}},
      {"cancelled after the first file", {"art", "art", "art"}, true, "done 0/3",
       {"processing 0/3", "done 0/3", "cancelled 1/3", "complete 1 0 true"}, {0}, {0}},
      {"cancel during the last file is never seen", {"art", "art"}, true, "processing 1/2",
       {"processing 0/2", "done 0/2", "processing 1/2", "done 1/2", "complete 2 0 false"}, {0, 1}, {0, 1}},
      {"cancelled before the first file", {"art"}, true, "start", {"cancelled 0/1", "complete 0 0 true"}, {}, {}},
      {"empty list", {}, true, "", {"complete 0 0 false"}, {}, {}},
      {"no workspace", {"art", "bad"}, false, "",
       {"processing 0/2", "done 0/2", "processing 1/2", "error 1/2", "complete 1 1 false"}, {}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder(c.kinds, c.workspace);
    const std::string ws = folder.dir.str();
    // Seeds the manifest with an entry from outside this run; the final manifest is expected to
    // hold only this run's files, which shows that a run replaces the old entries instead of
    // merging with them.
    if (c.workspace) write_text(batch_manifest_path(ws), R"({"/old": "0123456789abcdef_original.png"})");
    // For "start" the flag is already set when the run begins, so no file is touched.
    auto cancel = std::make_shared<std::atomic<bool>>(c.cancel_at == "start");
    Recorder recorder;
    std::string manifest_at_complete;
    recorder.hook = [&](const Event& e) {
      // summary().back() is the event that was just sent, in summary form, so the flag is set
      // right after the named event. In the "processing 1/2" case the flag is set during the last
      // file and the run still ends with cancelled false.
      if (recorder.summary().back() == c.cancel_at) cancel->store(true);
      // Captures the manifest text as it stands at the moment batch-complete is sent.
      if (e.name == "batch-complete" && c.workspace) manifest_at_complete = read_text(batch_manifest_path(ws));
    };
    recorder.run(folder.paths, c.workspace ? std::optional(ws) : std::nullopt, kAlphaOnly, cancel);
    EXPECT_EQ(recorder.summary(), c.events);

    std::map<std::string, std::string> expected;
    // Expected manifest: each backed-up path maps to the cache name of its original bytes.
    for (int i : c.backed_up) expected[folder.paths[i]] = backup_of(folder.originals[i]);
    if (c.workspace) {
      EXPECT_EQ(manifest_on_disk(ws), expected);
      // A normal ending writes the manifest before "batch-complete"; a cancel
      // writes it after, so the page may already see the old one then.
      const bool cancelled = recorder.events.back().payload["cancelled"].get<bool>();
      // When something was backed up, each backup already rewrote the manifest before the cancel,
      // so the text at completion equals the final text. Only a cancel before the first file still
      // shows the seeded "/old" manifest at completion.
      if (!cancelled || !expected.empty())
        EXPECT_EQ(manifest_at_complete, read_text(batch_manifest_path(ws)));
      else
        EXPECT_EQ(manifest_at_complete, R"({"/old": "0123456789abcdef_original.png"})");
      // Each backup in the cache holds the exact original bytes.
      for (int i : c.backed_up)
        EXPECT_EQ(read_bytes(batch_cache_dir(ws) / expected[folder.paths[i]]), folder.originals[i]);
    } else {
      // A run without a workspace creates no ".quarvel" state folder.
      EXPECT_FALSE(fs::exists(folder.dir.path() / ".quarvel"));
    }
    // A file differs from its original exactly when its index is in changed; bad files and files
    // skipped by a cancel stay as they were.
    for (std::size_t i = 0; i < folder.paths.size(); ++i)
      EXPECT_EQ(read_bytes(folder.paths[i]) != folder.originals[i], c.changed.contains(int(i))) << i;
  }
}

TEST(BatchRun, PayloadsKeepTheirKeyOrderAndCarryTheErrorText) {
  Folder folder({"bad"});
  Recorder recorder;
  // Empty steps: the bad file fails at load, whatever steps are set.
  recorder.run(folder.paths, folder.dir.str(), {});
  // Three events are expected: processing, error and complete.
  ASSERT_EQ(recorder.events.size(), 3u);
  // The exact text pins the key order; an empty error is written as null and the backslash is
  // escaped.
  EXPECT_EQ(batch_progress_json({0, 1, "C:\\a.png", "processing", {}}),
            R"({"index":0,"total":1,"current_file":"C:\\a.png","status":"processing","error":null})");
  EXPECT_EQ(batch_complete_json({3, 1, true}), R"({"processed":3,"failed":1,"cancelled":true})");
  auto error = recorder.events[1].payload["error"].get<std::string>();
  // The error names its category and the path, followed by the decoder's message after ": ".
  EXPECT_TRUE(error.starts_with("Processing error: Failed to load " + folder.paths[0] + ": ")) << error;
}

TEST(BatchRun, AnEventThatCannotBeSentDoesNotStopTheRun) {
  Folder folder({"art", "art"});
  BatchJob job;
  // Every emit throws, yet both files below are still processed and listed in the manifest, so a
  // failing emit stops neither the processing nor the manifest write.
  job.emit = [](std::string_view, std::string) { throw std::runtime_error("window gone"); };
  job.paths = folder.paths;
  // Set by hand here because Recorder is not used.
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
  struct Case {
    const char* name;
    // Prepares the folder; returns the path to run first and the workspace to run in.
    std::function<std::pair<std::string, std::string>(Folder&)> arrange;
    std::string error_prefix;
    // Whether the second file succeeds under the same setup; it fails too where the setup breaks
    // every file, such as a missing cache folder or the wrong workspace.
    bool second_file_done;
  };
  const Case cases[] = {
      {"no cache folder",
       [](Folder& f) {
         // Without the cache folder, writing the backup fails with "No such file or directory".
         fs::remove_all(f.dir.path() / ".quarvel" / "cache");
         return std::pair{f.paths[0], f.dir.str()};
       },
       "IO error: No such file or directory (os error 2)", false},
      {"backup name taken by a folder",
       [](Folder& f) {
         // A directory sits at the exact backup name of the first file; the second file has
         // different content, so its backup name is free and it succeeds.
         fs::create_directory(batch_cache_dir(f.dir.str()) / backup_of(f.originals[0]));
         return std::pair{f.paths[0], f.dir.str()};
       },
       "IO error: Is a directory (os error 21)", true},
      {"file cannot be hashed",
       [](Folder& f) {
         // A directory with a .png name cannot be read for hashing. It is not a regular file, so
         // the byte check below is skipped.
         fs::create_directory(f.dir.path() / "folder.png");
         return std::pair{f.dir.str("folder.png"), f.dir.str()};
       },
       "IO error: Is a directory (os error 21)", true},
      {"file outside the workspace",
       [](Folder& f) {
         // The workspace is the subfolder "ws", so both files, which sit in its parent, are
         // outside it and both fail.
         make_workspace(f.dir.path() / "ws");
         return std::pair{f.paths[0], f.dir.str("ws")};
       },
       "Invalid parameter: ", false},
      {"file inside the state folder",
       [](Folder& f) {
         // A copy placed inside the state folder's cache is rejected even though it lies under the
         // workspace root.
         auto inside = (f.dir.path() / ".quarvel" / "cache" / "x.png").string();
         fs::copy_file(f.paths[0], inside);
         return std::pair{inside, f.dir.str()};
       },
       "Invalid parameter: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder({"art", "art"});
    auto [first, ws] = c.arrange(folder);
    // Bytes are captured only when the first path is a regular file.
    auto before = fs::is_regular_file(first) ? read_bytes(first) : std::vector<std::uint8_t>{};
    Recorder recorder;
    recorder.run({first, folder.paths[1]}, ws, kAlphaOnly);
    // Five events are expected: processing and a result for each of the two files, then complete.
    ASSERT_EQ(recorder.events.size(), 5u);
    EXPECT_EQ(recorder.events[1].payload["status"], "error");
    EXPECT_TRUE(recorder.events[1].payload["error"].get<std::string>().starts_with(c.error_prefix))
        << recorder.events[1].payload;
    if (fs::is_regular_file(first)) {
      EXPECT_EQ(read_bytes(first), before);
    }
    // The run goes on with the next file.
    EXPECT_EQ(recorder.events[3].payload["status"], c.second_file_done ? "done" : "error");
    // The failed count is 1 when only the first file fails, or 2 when the second fails too.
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
      {"format that cannot be written, in a workspace", true, false},
      {"format that cannot be written, no workspace", false, false},
      {"write cut short", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folder folder({"art", "art"}, c.workspace);
    const std::string ws = folder.dir.str();
    std::string first = folder.paths[0], expected_error;
    if (!c.size_limit) {
      // Three-pixel PNM: it loads, but saving refuses the format.
      first = folder.dir.str("tiny.ppm");
      // The header declares a 3×1 image with a maximum value of 255, and the 9 data bytes cover
      // its 3 RGB pixels.
      write_text(first, std::string("P6\n3 1\n255\n") + std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90", 9));
      auto image = load_image(first);
      ASSERT_TRUE(image) << image.error().message;
      // Saving to a separate path gives the exact error text save_image produces for this format,
      // without running the batch.
      auto saved = save_image(*image, folder.dir.str("copy.ppm"));
      ASSERT_FALSE(saved);
      expected_error = app_error_display(saved.error());
    } else {
      // The backup is there already and the manifest is small: only the write-back
      // outgrows the limit.
      fs::copy_file(first, batch_cache_dir(ws) / backup_of(folder.originals[0]));
      // EFBIG, the error a write gets when SIGXFSZ is ignored and the file-size limit is reached.
      expected_error = "Image error: File too large (os error 27)";
    }
    const auto before = read_bytes(first);
    // Lists the folder's entries, so the test can check that no temporary file is left beside the
    // input.
    auto names_in_folder = [&] {
      std::set<std::string> names;
      for (const auto& e : fs::directory_iterator(folder.dir.path())) names.insert(e.path().filename().string());
      return names;
    };
    const auto names_before = names_in_folder();

    Recorder recorder;
    struct rlimit saved_limit{};
    // Exceeding RLIMIT_FSIZE sends SIGXFSZ, which by default ends the process; ignoring it makes
    // the write fail with an error instead. The old handler is restored after the runs.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    if (c.size_limit) {
      // Room for the manifest, not for the processed image.
      const std::vector<BackupEntry> listed = {{first, backup_of(folder.originals[0])}};
      // The limit is the size of the manifest text for this one entry, so the manifest write fits,
      // but the processed image, asserted below to be larger, does not.
      const auto limit = batch_manifest_text(listed).size();
      RgbaImage processed = *load_image(first);
      apply_batch_steps(processed, kAlphaOnly);
      // If the encoded image fit under the limit, the write-back would not fail and the case would
      // test nothing.
      ASSERT_GT(encode_image(processed, first)->size(), limit);
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
      struct rlimit small = saved_limit;
      small.rlim_cur = limit;
      // Only the soft limit is lowered, so the saved limit can be restored below.
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
      recorder.run({first}, ws, kAlphaOnly);
      ::setrlimit(RLIMIT_FSIZE, &saved_limit);
      // The limit is restored before this run, so the second file writes normally; being a run on
      // its own, it ends with "complete 1 0 false".
      recorder.run({folder.paths[1]}, ws, kAlphaOnly);
    } else {
      recorder.run({first, folder.paths[1]}, c.workspace ? std::optional(ws) : std::nullopt, kAlphaOnly);
    }
    ::signal(SIGXFSZ, old_handler);

    ASSERT_GE(recorder.events.size(), 3u);
    EXPECT_EQ(recorder.events[1].payload["status"], "error");
    EXPECT_EQ(recorder.events[1].payload["error"], expected_error);
    EXPECT_EQ(read_bytes(first), before);
    EXPECT_EQ(names_in_folder(), names_before);
    // The next file is written back (under the size limit in a run of its own).
    EXPECT_EQ(recorder.summary().back(), c.size_limit ? "complete 1 0 false" : "complete 1 1 false");
    EXPECT_NE(read_bytes(folder.paths[1]), folder.originals[1]);
  }
}

TEST(BatchRun, TheManifestOnDiskListsEachFileBeforeItIsOverwritten) {
  Folder folder({"art", "art", "art"});
  const std::string ws = folder.dir.str();
  Recorder recorder;
  std::vector<std::size_t> listed_at_done;
  recorder.hook = [&](const Event& e) {
    // Only progress events carry a status; the completion payload has none.
    if (e.payload.contains("status") && e.payload["status"] == "done") {
      auto manifest = manifest_on_disk(ws);
      std::size_t index = e.payload["index"];
      EXPECT_EQ(manifest[folder.paths[index]], backup_of(folder.originals[index]));
      // Sizes 1, 2 and 3 at each "done" show that the manifest on disk is rewritten after each
      // backup, before the file's done event is sent.
      listed_at_done.push_back(manifest.size());
    }
  };
  recorder.run(folder.paths, ws, kAlphaOnly);
  EXPECT_EQ(listed_at_done, (std::vector<std::size_t>{1, 2, 3}));
}

TEST(BatchRun, AFileMetTwiceKeepsItsFirstBackupSoRevertRestoresTheOriginal) {
  Folder folder({"art"});
  const std::string ws = folder.dir.str();
  // The same file reached through "." and "sub/..". The subfolder is created below, before the
  // run, because the path is only resolved during the run.
  const std::string alias = (folder.dir.path() / "." / "sub" / ".." / "a.png").string();
  fs::create_directory(folder.dir.path() / "sub");
  // Processing twice changes the bytes twice: alpha cut-offs, then an outline.
  BatchSteps steps = kAlphaOnly;
  steps.outline = OutlineSettings{{1, 2, 3, 255}, Connectivity::Four, 1, 0};
  Recorder recorder;
  recorder.run({folder.paths[0], folder.paths[0], alias}, ws, steps);
  EXPECT_EQ(recorder.summary().back(), "complete 3 0 false");
  auto manifest = manifest_on_disk(ws);
  // One entry, holding the backup of the original bytes and not of the once-processed ones: the
  // repeat visit and the alias are both seen as the same file.
  EXPECT_EQ(manifest, (std::map<std::string, std::string>{{folder.paths[0], backup_of(folder.originals[0])}}));
  ASSERT_NE(read_bytes(folder.paths[0]), folder.originals[0]);
  // Revert restores from the manifest; exactly one file is reverted, back to its original bytes.
  auto reverted = batch_revert_body(ws);
  ASSERT_TRUE(reverted);
  EXPECT_EQ(reverted->reverted, 1u);
  EXPECT_EQ(read_bytes(folder.paths[0]), folder.originals[0]);
}

TEST(BatchRun, DownscaleSamplesOnlyImagesJudgedUpscaled) {
  const RgbaImage art = native_art(16, 12, 3);
  // Drops the first left columns and top rows; the result is smaller by those amounts.
  auto crop = [](const RgbaImage& image, std::uint32_t left, std::uint32_t top) {
    RgbaImage out(image.width - left, image.height - top);
    for (std::uint32_t y = 0; y < out.height; ++y)
      for (std::uint32_t x = 0; x < out.width; ++x) out.set(x, y, image.get(x + left, y + top));
    return out;
  };
  RgbaImage native = noise(40, 30, 11);
  // The 32×24 art is placed at offset (9, 13); the rest stays transparent.
  RgbaImage padded(70, 60);  // upscaled art in the middle of a transparent canvas
  // An 8×6 image upscaled 4 times gives 32×24.
  RgbaImage small = upscale(native_art(8, 6, 5), 4);
  for (std::uint32_t y = 0; y < small.height; ++y)
    for (std::uint32_t x = 0; x < small.width; ++x) padded.set(x + 9, y + 13, small.get(x, y));
  struct Case {
    const char* name;
    RgbaImage input;
    RgbaImage expected;
  };
  // For the shifted grid the partial blocks at the edges are not sampled, so the expected result
  // is the art without its first row and column: 16×12 becomes 15×11. The transparent margin is
  // expected to be trimmed, and noise is judged native and left alone.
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
    apply_batch_steps(image, steps);
    EXPECT_EQ(image.width, c.expected.width);
    EXPECT_EQ(image.height, c.expected.height);
    // The sizes are checked first, so that a size mismatch shows a clear message before the pixels
    // are compared.
    EXPECT_TRUE(image == c.expected);
  }
}

}  // namespace
}  // namespace quarvel
