// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/batch_bodies.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <map>

#include <fmt/format.h>

#include "base/file_read.h"
#include "base/file_replace.h"
#include "base/json_write.h"
#include "base/worker_pool.h"
#include "engine/scale/downscale.h"
#include "engine/image/image_io.h"
#include "engine/cleanup/pipeline.h"
#include "engine/scale/scale_detection.h"
#include "engine/scale/scale_search.h"
#include "workspace/batch_manifest.h"
#include "workspace/file_hash.h"
#include "workspace/workspace_state.h"

namespace quarvel::json_read {

template <>
struct RecordTraits<BatchProgressPayload> {
  static constexpr std::string_view name = "BatchProgressPayload";
  static constexpr auto fields() {
    using P = BatchProgressPayload;
    return std::tuple{required("index", &P::index), required("total", &P::total),
                      required("current_file", &P::current_file), required("status", &P::status),
                      optional("error", &P::error)};
  }
};

template <>
struct RecordTraits<BatchCompletePayload> {
  static constexpr std::string_view name = "BatchCompletePayload";
  static constexpr auto fields() {
    using P = BatchCompletePayload;
    return std::tuple{required("processed", &P::processed), required("failed", &P::failed),
                      required("cancelled", &P::cancelled)};
  }
};

}  // namespace quarvel::json_read

namespace quarvel {

namespace {

// The run's helper: one thread kept for the whole run that runs the tasks handed to
// it in order, cheaper than starting threads for every file. A pool of the run's own,
// not the blocking pool its body runs on: a full blocking pool would queue the task
// behind the very bodies that wait for it. When no thread can be started, each task
// runs at once on the caller.
class Helper {
 public:
  std::future<Status> run(std::function<Status()> task) {
    auto job = std::make_shared<std::packaged_task<Status()>>(std::move(task));
    auto done = job->get_future();
    if (!pool_.post([job] { (*job)(); })) (*job)();
    return done;
  }

 private:
  WorkerPool pool_{{.kept_threads = 1, .max_threads = 1, .idle_time = kWorkerIdleTime}};
};

// A task's result that is waited for even when the file's work is left early (an
// error or an exception), so that no task outlives what it reads.
struct Pending {
  std::future<Status> done;
  ~Pending() {
    if (done.valid()) done.wait();
  }
  Status get() { return done.get(); }
};

// How often a run waiting for a file's work looks at the cancel flag: a cancel ends
// the run well within a second, and the wait costs nothing worth measuring.
constexpr std::chrono::milliseconds kCancelPoll{25};

// What a file's work made: the load error of a file that could not be decoded; else
// whether any step applied and, when one did, the bytes to write (in the file's own
// format, or a PNG for a file written beside it) or why they could not be encoded.
struct Worked {
  Status loaded;
  bool applied = false;
  Result<std::vector<std::uint8_t>> encoded;
};

// The slow part of a file: decoding, the steps and encoding. It owns all it reads and
// touches no file, so a run cancelled meanwhile can leave it to finish alone.
Worked work_on(const std::function<Result<RgbaImage>()>& decode, const BatchSteps& steps, const std::string& path,
               bool beside) {
  Worked worked;
  auto image = decode();
  if (!image) {
    worked.loaded = fail(std::move(image.error()));
    return worked;
  }
  worked.applied = apply_batch_steps(*image, steps);
  if (worked.applied) worked.encoded = beside ? encode_png(*image) : encode_image(*image, path);
  return worked;
}

// What a run in a workspace holds: the folder, its cache and the run's journal.
struct OpenWorkspace {
  WorkspaceFolder folder;
  OpenFolder cache;
  BatchJournal journal;
};

// The run's workspace, with the record of a run cut short made the manifest first.
Result<std::unique_ptr<OpenWorkspace>> open_workspace(std::string_view workspace_path) {
  auto folder = WorkspaceFolder::open(workspace_path);
  if (!folder) return fail(folder_error(folder.error()));
  auto cache = folder->cache_dir();
  if (!cache) return fail(folder_error(cache.error()));
  QV_CHECK(recover_batch_journal(*folder, *cache));
  auto journal_cache = cache->duplicate();
  if (!journal_cache) return fail(AppError::io(journal_cache.error()));
  return std::unique_ptr<OpenWorkspace>(
      new OpenWorkspace{std::move(*folder), std::move(*cache), BatchJournal(std::move(*journal_cache))});
}

class BatchRun {
 public:
  explicit BatchRun(BatchJob job) : job_(std::move(job)) {
    if (!job_.workspace_path) return;
    // Without its folders nothing is backed up, so nothing is overwritten.
    if (auto opened = open_workspace(*job_.workspace_path))
      workspace_ = std::move(*opened);
    else
      workspace_failure_ = fail(std::move(opened.error()));
  }

  void run() {
    for (std::uint64_t index = 0; index < job_.paths.size(); ++index) {
      const std::string& path = job_.paths[index];
      if (cancelled()) return end_cancelled(index, path);
      progress(index, path, "processing");
      if (auto done = process_guarded(path); done) {
        if (*done == Outcome::Cancelled) return end_cancelled(index, path);
        if (*done == Outcome::Skipped) {
          progress(index, path, "skipped");
          continue;
        }
        progress(index, path, *done == Outcome::WrittenAsPng ? "written-as-png" : "done");
        ++processed_;
      } else {
        progress(index, path, "error", app_error_display(done.error()));
        ++failed_;
      }
    }
    write_manifest();
    complete(false);
  }

 private:
  // What became of a file: written back over itself; its result written as a new PNG
  // beside it (a format that cannot hold the result); left as it is, since no step
  // applied to it; or left as it is, since the run was cancelled during its work.
  enum class Outcome { Rewritten, WrittenAsPng, Skipped, Cancelled };

  struct Original {
    std::filesystem::path resolved;                          // the same for every spelling of the file
    std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // shared with the file's work
    FileIdentity identity;                                   // of the file read
    std::string backup;                                      // its name in the cache folder: its first backup's
    std::string listed_as;                                   // the path the journal lists it under: its first spelling
    bool first_met = false;                                  // listed in the journal by this file
  };

  // A file whose work throws (memory exhausted) fails alone; the run goes on.
  Result<Outcome> process_guarded(const std::string& path) {
    try {
      return process(path);
    } catch (const std::exception& e) {
      return fail(AppError::processing(e.what()));
    }
  }

  Result<Outcome> process(const std::string& path) {
    // A result that the file's own format cannot hold goes to a new PNG beside it,
    // and the file itself is only read.
    const bool beside = cannot_hold_rgba(path);
    std::optional<Original> original;  // outlives the backup task that reads it
    Pending backed_up;
    Status listed;
    std::optional<FileInFolder> target;  // in a workspace, where the original was read
    std::optional<FileIdentity> found;   // what the write-back may replace
    // How the file's work gets its image: decoded there from the bytes just backed up
    // in a workspace, so what is written back always derives from the original in the
    // cache; loaded here without one.
    std::function<Result<RgbaImage>()> decode;
    if (!job_.workspace_path) {
      Result<RgbaImage> image = fail(AppError::processing(""));
      if (beside) {
        image = load_image(path);
      } else if (auto loaded = load_image_for_output(path, path)) {
        found = loaded->output_found;
        image = std::move(loaded->image);
      } else {
        return fail(std::move(loaded.error()));
      }
      decode = [image = std::make_shared<Result<RgbaImage>>(std::move(image))] { return std::move(*image); };
    } else {
      QV_TRY(read, read_original(path, !beside));
      target = std::move(read.first);
      original = std::move(read.second);
      found = original->identity;
      if (!beside) {
        backed_up.done = start_backup(path, *original);
        listed = list_original(*original);
      }
      decode = [bytes = original->bytes, path] { return decode_image(*bytes, path); };
    }
    std::optional<FileInFolder> png;
    if (beside) {
      QV_TRY(free, free_png_beside(path, target));
      png = std::move(free);
    }
    // The backup and the write-back (flushed beside the input) reach the disk at the
    // same time, so that their flushes overlap; the input is replaced only once both
    // are there and the journal lists the file the write-back is. A file that is not
    // listed is not worked on, overwritten, nor is its spare filled: a spare lies only
    // in folders of listed files, where recovery looks for it.
    Worked worked;
    if (listed) {
      auto done = await_work([decode = std::move(decode), steps = job_.steps, path, beside] {
        return work_on(decode, steps, path, beside);
      });
      if (!done) {
        // Cancelled before anything was written: the file stays as it is, unlisted.
        if (original && !beside) {
          (void)backed_up.get();
          unlist(*original, true);
        }
        return Outcome::Cancelled;
      }
      worked = std::move(*done);
    }
    const bool applied = worked.applied;
    Status write_back = {};
    if (applied && !beside) write_back = fill_write_back(worked.encoded, path, std::move(target));
    if (original && !beside) {
      if (listed && !applied) {
        // Left as it is (no step applied, or it could not be decoded): it is not
        // listed, whatever became of its backup.
        (void)backed_up.get();
        unlist(*original, true);
      } else {
        QV_CHECK(finish_backup(*original, std::move(listed), backed_up.get()));
      }
    }
    QV_CHECK(std::move(worked.loaded));
    if (!applied) return Outcome::Skipped;
    if (beside) {
      QV_CHECK(write_png_beside(worked.encoded, path, *png));
      return Outcome::WrittenAsPng;
    }
    QV_CHECK(std::move(write_back));
    QV_CHECK(swap_write_back(path, original ? &*original : nullptr, found));
    return Outcome::Rewritten;
  }

  // Puts the filled write-back in place of the input while the input is still the
  // file that was read. In a workspace the identity of what is written is listed in
  // the journal first, durably, so that a revert knows the file as the run left it.
  Status swap_write_back(const std::string& path, const Original* original, const std::optional<FileIdentity>& found) {
    const bool journaled = original != nullptr;
    if (journaled) {
      // NOLINTNEXTLINE(bugprone-unchecked-optional-access): fill_write_back placed the spare
      auto written = spare_->filled_identity();
      Status noted = written ? workspace_->journal.append({original->listed_as, original->backup, *written})
                             : fail(AppError::image(os_error_text(written.error())));
      if (!noted) {
        unlist(*original, true);
        return noted;
      }
    }
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): fill_write_back placed the spare
    if (auto swapped = spare_->swap_into(spare_name_, found); !swapped) {
      if (journaled) {
        workspace_->journal.retract_last();
        unlist(*original, true);
      }
      return fail(write_error(path, swapped.error()));
    }
    return {};
  }

  // The PNG beside `path` (its name with the extension ".png"), in the folder the file
  // was read from in a workspace; refused where that name is taken, which is never
  // replaced.
  Result<FileInFolder> free_png_beside(const std::string& path, const std::optional<FileInFolder>& source) {
    const std::string png_path = png_path_beside(path);
    auto png = [&]() -> std::expected<FileInFolder, std::error_code> {
      if (!source) return open_folder_of(png_path);
      auto folder = source->folder.duplicate();
      if (!folder) return std::unexpected(folder.error());
      return FileInFolder{std::move(*folder), std::filesystem::path(png_path).filename().string()};
    }();
    if (!png) return fail(AppError::io_at(png_path, png.error()));
    if (auto info = png->folder.stat(png->name); info)
      return fail(png_taken(png_path));
    else if (info.error().value() != ENOENT)
      return fail(AppError::io_at(png_path, info.error()));
    return std::move(*png);
  }

  static AppError png_taken(const std::string& png_path) {
    return AppError::io(
        fmt::format("{} already exists: the result goes to a new PNG of that name beside the "
                    "original, and no file is replaced",
                    png_path));
  }

  // Creates the PNG, listed first in a workspace's journal with the identity of the
  // file staged for it, so that a revert deletes it (while it is still that file and
  // holds these bytes) even after a run cut short.
  Status write_png_beside(const Result<std::vector<std::uint8_t>>& encoded, const std::string& path,
                          const FileInFolder& png) {
    if (!encoded) return fail(encoded.error());
    const auto& bytes = *encoded;
    const std::string png_path = png_path_beside(path);
    auto staged = stage_new_file(png.folder, png.name, bytes);
    if (!staged) return fail(AppError::image(os_error_text(staged.error())));
    const bool journaled = workspace_ != nullptr;
    if (journaled) {
      auto written = staged->identity();
      if (!written) return fail(AppError::image(os_error_text(written.error())));
      QV_CHECK(workspace_->journal.append({png_path, created_marker(bytes), *written}));
    }
    if (auto created = staged->commit_new(); !created) {
      if (journaled) workspace_->journal.retract_last();
      if (created.error().value() == EEXIST) return fail(png_taken(png_path));
      return fail(AppError::image(os_error_text(created.error())));
    }
    return {};
  }

  // The bytes and errors of save_image, flushed into the spare of the input's folder
  // but not yet in place. The folder is there, so none is created. Without a
  // workspace the folder is the one the path names now.
  Status fill_write_back(const Result<std::vector<std::uint8_t>>& encoded, const std::string& path,
                         std::optional<FileInFolder> target) {
    if (!encoded) return fail(encoded.error());
    const auto& bytes = *encoded;
    if (!target) {
      auto placed = open_folder_of(path);
      if (!placed) return fail(AppError::image(os_error_text(placed.error())));
      target = std::move(*placed);
    }
    if (!spare_ || !spare_->folder().same_folder_as(target->folder)) spare_.emplace(std::move(target->folder));
    spare_name_ = std::move(target->name);
    if (auto filled = spare_->fill(spare_name_, bytes); !filled)
      return fail(AppError::image(os_error_text(filled.error())));
    return {};
  }

  // A file that may not be replaced is refused here, before it is backed up. It is
  // read from the folder it will be written to, never through a link.
  Result<std::pair<FileInFolder, Original>> read_original(const std::string& path, bool replaced) {
    if (!workspace_) return fail(workspace_failure_.error());
    QV_TRY(file, workspace_->folder.locate(path));
    if (auto replaceable = check_replaceable(file.folder, file.name); replaced && !replaceable)
      return fail(AppError::io_at(path, replaceable.error()));
    FileIdentity identity;
    QV_TRY(bytes, read_regular_file(file.folder, file.name, kImageFileSizeLimit, &identity));
    return std::pair{FileInFolder{std::move(file.folder), std::move(file.name)},
                     Original{std::move(file.resolved),
                              std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)),
                              identity,
                              {},
                              path,
                              false}};
  }

  // On the helper: copies the original into the cache. A file met again (under any
  // spelling) is listed under its first spelling with its first backup: the true original.
  std::future<Status> start_backup(const std::string& path, Original& original) {
    const std::string backup = backup_name(sha256_hex(*original.bytes));
    auto [noted, first] = noted_.try_emplace(original.resolved, original.listed_as, backup);
    original.first_met = first;
    original.listed_as = noted->second.first;
    original.backup = noted->second.second;
    return helper_.run([this, &original, &path, backup]() -> Status {
      return keep_backup(workspace_->cache, backup, *original.bytes, path);
    });
  }

  // Lists a file not met before in the journal, meanwhile, so that the folder of
  // its spare is swept even after a run cut short. Not flushed: the entry that names
  // what the write-back is, listed before the file is overwritten, flushes it.
  // Should the run be cut short before that, the file was not overwritten yet, and a
  // revert finds it holding its original.
  Status list_original(const Original& original) {
    if (!original.first_met) return {};
    return workspace_->journal.append({original.listed_as, original.backup, std::nullopt}, false);
  }

  // Passes the outcome on; after a failure the file stays as it is, and is not listed.
  Status finish_backup(const Original& original, Status listed, Status backed_up) {
    if (backed_up && listed) return {};
    unlist(original, listed.has_value());
    return !backed_up ? std::move(backed_up) : std::move(listed);
  }

  // Takes back the listing of a file that stays as it is after all.
  void unlist(const Original& original, bool listed) {
    if (!original.first_met) return;
    spare_.reset();  // gone before its file's entry, which may be its folder's only one
    noted_.erase(original.resolved);
    if (listed) workspace_->journal.retract_last();
  }

  bool cancelled() const { return job_.cancel->load(std::memory_order_relaxed); }

  // Runs a file's work on a thread of its own and waits for it while watching the
  // cancel flag. None once the flag is set, during the work or when it is done: the
  // work is then left to finish alone and its result dropped. Since the work writes
  // nothing, a file is either written and recorded before the run ends, or never.
  std::optional<Worked> await_work(std::function<Worked()> work) {
    auto task = std::make_shared<std::packaged_task<Worked()>>(std::move(work));
    auto done = task->get_future();
    start_work([task] { (*task)(); });
    while (done.wait_for(kCancelPoll) != std::future_status::ready)
      if (cancelled()) return std::nullopt;
    if (cancelled()) return std::nullopt;
    return done.get();
  }

  // On the blocking pool, which gives each job its own thread, so that a work left
  // behind by a cancelled run holds up no other; on this thread when none can start.
  void start_work(std::function<void()> work) {
    if (job_.start_work) return job_.start_work(std::move(work));
    if (!blocking_pool().post(work)) work();
  }

  // The cancel ending: the file at `index` and those after it are not touched.
  void end_cancelled(std::uint64_t index, const std::string& path) {
    progress(index, path, "cancelled");
    complete(true);
    write_manifest();
  }

  void write_manifest() {
    // The end-of-run write fails only where the disk does; the journal then stays,
    // and becomes the manifest where a revert or the next run finds it. The spare
    // goes first: while it is there, the journal lists the folder that holds it.
    spare_.reset();
    if (workspace_) (void)workspace_->journal.finish();
  }

  void progress(std::uint64_t index, const std::string& path, std::string status,
                std::optional<std::string> error = std::nullopt) {
    emit(kBatchProgressEvent, batch_progress_json({index, job_.total, path, std::move(status), std::move(error)}));
  }

  void complete(bool cancelled) { emit(kBatchCompleteEvent, batch_complete_json({processed_, failed_, cancelled})); }

  void emit(std::string_view event, std::string payload) {
    if (!job_.emit) return;
    try {
      job_.emit(event, std::move(payload));
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): a failure to send an event never stops the run
    }
  }

  BatchJob job_;
  std::unique_ptr<OpenWorkspace> workspace_;  // in a workspace, once its folders are open
  Status workspace_failure_;                  // else why they are not
  std::uint64_t processed_ = 0;
  std::uint64_t failed_ = 0;
  // Each file met, by its resolved path: the path and the backup it is listed with.
  std::map<std::filesystem::path, std::pair<std::string, std::string>> noted_;
  // Write-backs swap in through one spare per folder, so that replacing the inputs
  // creates and deletes no files.
  std::optional<SpareFile> spare_;
  std::string spare_name_;  // the file its filled content is for
  Helper helper_;           // declared last: its thread ends before the state it writes goes
};

}  // namespace

std::string batch_progress_json(const BatchProgressPayload& payload) { return record_json(payload); }

std::string batch_complete_json(const BatchCompletePayload& payload) { return record_json(payload); }

bool apply_batch_steps(RgbaImage& image, const BatchSteps& steps) {
  // The shared chain runs every step but the downscale, which differs here: an image
  // judged upscaled is trimmed and sampled, and any other is not touched, not even
  // trimmed. Without target sizes the chain cannot fail: value() holds that, where a
  // quiet failure would go on with the moved-from image.
  bool applied = steps.background || steps.alpha || steps.merge || steps.outline;
  PipelineSettings before;
  before.background = steps.background;
  image = run_pipeline(std::move(image), before).value();
  if (steps.downscale) {
    const RgbaImage trimmed = trim_to_visible(image);
    const ScaleSearch search = find_scale(trimmed);
    if (search.scale >= 2 && judged_upscaled(search.confidence)) {
      image = restore_native(trimmed, search);
      applied = true;
    }
  }
  PipelineSettings after;
  after.alpha = steps.alpha;
  after.merge = steps.merge;
  after.outline = steps.outline;
  image = run_pipeline(std::move(image), after).value();
  return applied;
}

std::string png_path_beside(const std::string& path) {
  return std::filesystem::path(path).replace_extension(".png").string();
}

void batch_process_body(BatchJob job) { BatchRun(std::move(job)).run(); }

}  // namespace quarvel
