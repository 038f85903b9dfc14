#include "workspace/batch_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <set>

#include "base/file_replace.h"
#include "base/json_write.h"
#include "engine/downscale.h"
#include "engine/image_io.h"
#include "engine/pipeline.h"
#include "engine/scale_detection.h"
#include "engine/scale_search.h"
#include "workspace/batch_manifest.h"
#include "workspace/file_hash.h"

namespace quarvel {

namespace {

// Makes sure the cache holds an exact copy of `original` under `name`. An existing
// backup whose bytes differ (damaged by hand) is replaced.
Status ensure_backup(const std::filesystem::path& backup, std::span<const std::uint8_t> original) {
  struct stat info{};
  if (::stat(backup.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uint64_t>(info.st_size) == original.size()) {
    auto existing = read_file_bytes(backup);
    if (existing && std::equal(existing->begin(), existing->end(), original.begin(), original.end())) return {};
  }
  if (auto written = replace_file(backup, original); !written) return fail(AppError::io(written.error()));
  return {};
}

class BatchRun {
 public:
  explicit BatchRun(BatchJob job) : job_(std::move(job)) {}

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
    std::future<Status> backed_up;
    if (job_.workspace_path) {
      QV_TRY(original, read_original(path));
      backed_up = start_backup(path, std::move(original));
    }
    // The image is worked on while the backup and the manifest reach the disk; the
    // file is overwritten only once both have.
    auto image = load_image(path);
    if (image) apply_batch_steps(*image, job_.steps);
    if (backed_up.valid()) QV_CHECK(backed_up.get());
    if (!image) return fail(std::move(image.error()));
    return save_image(*image, path);
  }

  struct Original {
    std::filesystem::path resolved;  // the same for every spelling of the file
    std::vector<std::uint8_t> bytes;
  };

  Result<Original> read_original(const std::string& path) {
    QV_TRY(resolved, resolve_workspace_file(*job_.workspace_path, path));
    QV_TRY(bytes, read_file_bytes(path));
    return Original{std::move(resolved), std::move(bytes)};
  }

  std::future<Status> start_backup(const std::string& path, Original original) {
    auto shared = std::make_shared<const Original>(std::move(original));
    try {
      return std::async(std::launch::async, [this, &path, shared] { return back_up(path, *shared); });
    } catch (const std::system_error&) {
      // No thread to spare: back up before loading instead.
      std::promise<Status> done;
      done.set_value(back_up(path, *shared));
      return done.get_future();
    }
  }

  // Copies the original into the cache and lists it in the manifest on disk, so that
  // even a run cut short can be reverted. The two writes go to disk side by side: a
  // crash between them leaves at most an entry whose file was never overwritten,
  // which a revert recognises by its hash.
  Status back_up(const std::string& path, const Original& original) {
    const std::string& workspace = *job_.workspace_path;
    const std::string name = backup_name(sha256_hex(original.bytes));
    const auto backup = batch_cache_dir(workspace) / name;
    // A file met again (under any spelling) keeps its first backup: the true original.
    if (!noted_.insert(original.resolved).second) return ensure_backup(backup, original.bytes);
    entries_.push_back({path, name});
    std::future<Status> listed;
    try {
      listed = std::async(std::launch::async, [&] { return write_batch_manifest(workspace, entries_); });
    } catch (const std::system_error&) {
      std::promise<Status> done;
      done.set_value(write_batch_manifest(workspace, entries_));
      listed = done.get_future();
    }
    Status copied = ensure_backup(backup, original.bytes);
    Status written = listed.get();
    if (copied && written) return {};
    // The file stays as it is, so the run's manifest does not list it.
    entries_.pop_back();
    noted_.erase(original.resolved);
    return copied ? written : copied;
  }

  void write_manifest() {
    // The end-of-run write fails only where every backup failed too (no cache folder).
    if (job_.workspace_path) (void)write_batch_manifest(*job_.workspace_path, entries_);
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
  std::uint64_t processed_ = 0;
  std::uint64_t failed_ = 0;
  std::vector<BackupEntry> entries_;
  std::set<std::filesystem::path> noted_;
};

}  // namespace

std::string batch_progress_json(const BatchProgressPayload& payload) {
  OrderedJson json = OrderedJson::object();
  json["index"] = payload.index;
  json["total"] = payload.total;
  json["current_file"] = payload.current_file;
  json["status"] = payload.status;
  json["error"] = payload.error ? OrderedJson(*payload.error) : OrderedJson(nullptr);
  return to_compact_json(json);
}

std::string batch_complete_json(const BatchCompletePayload& payload) {
  OrderedJson json = OrderedJson::object();
  json["processed"] = payload.processed;
  json["failed"] = payload.failed;
  json["cancelled"] = payload.cancelled;
  return to_compact_json(json);
}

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
    if (search.scale >= 2 && judged_upscaled(scale_confidence(search.candidates, search.scale))) {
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
