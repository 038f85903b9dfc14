// SPDX-License-Identifier: GPL-3.0-or-later
#include "workspace/batch_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "base/file_replace.h"
#include "base/json_write.h"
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

// Makes sure the cache holds an exact copy of `original` under `name`. An existing
// backup whose bytes differ (damaged by hand) is replaced.
Status ensure_backup(const std::filesystem::path& backup, std::span<const std::uint8_t> original) {
  struct stat info{};
  if (::stat(backup.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) == original.size()) {
    auto existing = read_image_file(backup);
    if (existing && std::equal(existing->begin(), existing->end(), original.begin(), original.end())) return {};
  }
  if (auto written = replace_file(backup, original); !written) return fail(AppError::io(written.error()));
  return {};
}

// One thread kept for the whole run that runs the tasks handed to it in order:
// cheaper than starting threads for every file. When no thread can be started,
// each task runs at once on the caller.
class Helper {
 public:
  Helper() {
    try {
      thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error&) {
    }
  }
  ~Helper() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  std::future<Status> run(std::function<Status()> task) {
    std::packaged_task<Status()> job(std::move(task));
    auto done = job.get_future();
    if (!thread_.joinable()) {
      job();
      return done;
    }
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return done;
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<Status()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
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

class BatchRun {
 public:
  explicit BatchRun(BatchJob job) : job_(std::move(job)) {
    if (!job_.workspace_path) return;
    // Behind a linked state folder nothing is backed up, so nothing is overwritten.
    linked_state_ = refuse_linked_state_dirs(std::filesystem::path(*job_.workspace_path));
    if (linked_state_) manifest_.emplace(batch_manifest_path(*job_.workspace_path));
  }

  void run() {
    for (std::uint64_t index = 0; index < job_.paths.size(); ++index) {
      const std::string& path = job_.paths[index];
      if (job_.cancel->load(std::memory_order_relaxed)) {
        progress(index, path, "cancelled");
        complete(true);
        write_manifest();
        return;
      }
      progress(index, path, "processing");
      if (auto done = process_guarded(path); done) {
        progress(index, path, "done");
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
  // A file whose work throws (memory exhausted) fails alone; the run goes on.
  Status process_guarded(const std::string& path) {
    try {
      return process(path);
    } catch (const std::exception& e) {
      return fail(AppError::processing(e.what()));
    }
  }

  Status process(const std::string& path) {
    std::optional<Original> original;  // outlives the backup task that reads it
    Pending backed_up;
    if (!job_.workspace_path) {
      QV_CHECK(check_save_target(path));
    } else {
      QV_TRY(read, read_original(path));
      original = std::move(read);
      backed_up.done = start_backup(path, *original);
    }
    // The image is worked on and its write-back flushed beside the input while the
    // backup and the manifest reach the disk, so that the flushes overlap; the input
    // is replaced only once both are there. In a workspace the image is decoded from
    // the bytes just backed up, so what is written back always derives from the
    // original in the cache.
    auto image = original ? decode_image(original->bytes, path) : load_image(path);
    Status write_back = {};
    if (image) {
      apply_batch_steps(*image, job_.steps);
      write_back = fill_write_back(*image, path);
    }
    if (original) QV_CHECK(finish_backup(*original, backed_up.get()));
    if (!image) return fail(std::move(image.error()));
    QV_CHECK(std::move(write_back));
    if (auto swapped = spare_->swap_into(path); !swapped) return fail(AppError::image(os_error_text(swapped.error())));
    return {};
  }

  // The bytes and errors of save_image, flushed into the spare of the input's folder
  // but not yet in place. The folder is there, so none is created.
  Status fill_write_back(const RgbaImage& image, const std::string& path) {
    QV_TRY(bytes, encode_image(image, path));
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (!spare_ || spare_->folder() != folder) spare_.emplace(folder);
    if (auto filled = spare_->fill(path, bytes); !filled) return fail(AppError::image(os_error_text(filled.error())));
    return {};
  }

  struct Original {
    std::filesystem::path resolved;  // the same for every spelling of the file
    std::vector<std::uint8_t> bytes;
    std::filesystem::path backup;    // its copy in the cache folder
    bool first_met = false;          // listed in the manifest by this file
  };

  // A file that may not be replaced is refused here, before it is backed up.
  Result<Original> read_original(const std::string& path) {
    QV_CHECK(linked_state_);
    QV_TRY(resolved, resolve_workspace_file(*job_.workspace_path, path));
    QV_CHECK(check_save_target(path));
    QV_TRY(bytes, read_image_file(path));
    return Original{std::move(resolved), std::move(bytes), {}, false};
  }

  // On the helper: copies the original into the cache, then, for a file not met
  // before, lists it in the manifest on disk, so that even a run cut short can be
  // reverted. A file met again (under any spelling) keeps its first backup: the
  // true original.
  std::future<Status> start_backup(const std::string& path, Original& original) {
    const std::string name = backup_name(sha256_hex(original.bytes));
    original.backup = batch_cache_dir(*job_.workspace_path) / name;
    original.first_met = noted_.insert(original.resolved).second;
    if (original.first_met) entries_.push_back({path, name});
    // The run's thread leaves entries_ alone until the task is done.
    return helper_.run([this, &original]() -> Status {
      QV_CHECK(ensure_backup(original.backup, original.bytes));
      if (original.first_met) return write_batch_manifest(*manifest_, entries_);
      return {};
    });
  }

  // Passes the backup's outcome on; after a failure the file stays as it is, so the
  // run's manifest does not list it.
  Status finish_backup(const Original& original, Status backed_up) {
    if (!backed_up && original.first_met) {
      entries_.pop_back();
      noted_.erase(original.resolved);
    }
    return backed_up;
  }

  void write_manifest() {
    // The end-of-run write fails only where every backup failed too (no cache folder).
    if (manifest_) (void)write_batch_manifest(*manifest_, entries_);
  }

  void progress(std::uint64_t index, const std::string& path, std::string status,
                std::optional<std::string> error = std::nullopt) {
    emit(kBatchProgressEvent,
         batch_progress_json({index, job_.total, path, std::move(status), std::move(error)}));
  }

  void complete(bool cancelled) { emit(kBatchCompleteEvent, batch_complete_json({processed_, failed_, cancelled})); }

  void emit(std::string_view event, std::string payload) {
    if (!job_.emit) return;
    try {
      job_.emit(event, std::move(payload));
    } catch (const std::exception&) {
      // A failure to send an event never stops the run.
    }
  }

  BatchJob job_;
  Status linked_state_;  // in a workspace: the refusal of a linked state folder, if any
  std::uint64_t processed_ = 0;
  std::uint64_t failed_ = 0;
  std::vector<BackupEntry> entries_;
  std::set<std::filesystem::path> noted_;
  std::optional<RewrittenFile> manifest_;  // rewritten after every file backed up
  // Write-backs swap in through one spare per folder, so that replacing the inputs
  // creates and deletes no files.
  std::optional<SpareFile> spare_;
  Helper helper_;  // declared last: its thread ends before the state it writes goes
};

}  // namespace

std::string batch_progress_json(const BatchProgressPayload& payload) { return record_json(payload); }

std::string batch_complete_json(const BatchCompletePayload& payload) { return record_json(payload); }

void apply_batch_steps(RgbaImage& image, const BatchSteps& steps) {
  // The shared chain runs every step but the downscale, which differs here: it
  // always trims and samples only images judged upscaled. Without target sizes the
  // chain cannot fail.
  PipelineSettings before;
  before.background = steps.background;
  if (auto cleaned = run_pipeline(std::move(image), before)) image = std::move(*cleaned);
  if (steps.downscale) {
    image = trim_to_visible(std::move(image));
    const ScaleSearch search = find_scale(image);
    if (search.scale >= 2 && judged_upscaled(scale_confidence(search))) {
      const GridOffsets offsets = grid_offsets(image, search);
      image = sample_block_centers(image, search.scale, offsets.x, offsets.y);
    }
  }
  PipelineSettings after;
  after.alpha = steps.alpha;
  after.merge = steps.merge;
  after.outline = steps.outline;
  if (auto finished = run_pipeline(std::move(image), after)) image = std::move(*finished);
}

void batch_process_body(BatchJob job) { BatchRun(std::move(job)).run(); }

}  // namespace quarvel
